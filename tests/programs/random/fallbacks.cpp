// The getrandom routine against a kernel that lacks or refuses the call. This program
// replaces getrandom and poll: the library's calls resolve to these definitions, which
// follow the plan chosen by the first argument and record every call.
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/types.h>

#include <string>

#include "hesk/hash/random.h"
#include "hesk/main.h"
#include "hesk/random.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

namespace lr = hesk::sys::random::linux;

// What the replacement answers: the errno for each flags value (0: succeed).
struct Plan {
  int secure = 0;    // flags 0
  int nonblock = 0;  // GRND_NONBLOCK
  int insecure = 0;  // GRND_INSECURE
  int eintr_first = 0;
  long max_count = -1;
} plan;

std::string calls;  // one letter per getrandom call: s(ecure), n(onblock), i(nsecure)
int polls = 0;
size_t given = 0;  // bytes handed out by the replacement during the current request

void fill(size_t n, bool insecure) {
  unsigned char buf[64];
  memset(buf, 0, sizeof buf);
  given = 0;
  if (insecure) {
    auto k = hesk::sys::random::hashmap_random_keys();
    // The replacement's bytes are 0x40, 0x41, ...: the halves of one 16-byte read.
    unsigned char raw[16];
    memcpy(raw, &k.k0, 8);
    memcpy(raw + 8, &k.k1, 8);
    bool from_call = true;
    for (int i = 0; i < 16; ++i) from_call &= raw[i] == 0x40 + i;
    printf("keys from %s\n", from_call ? "call" : "device");
  } else {
    hesk::random::DefaultRandomSource().fill_bytes(keel::Slice<keel::u8>(buf, n));
    size_t pattern = 0;
    for (size_t i = 0; i < n; ++i) pattern += buf[i] == 0x40 + i;
    printf("filled %zu from %s\n", n, n == 0 ? "nothing" : pattern == n ? "call" : "device");
  }
}

void state() {
  printf("calls=%s polls=%d available=%d insecure=%d ready=%d\n", calls.c_str(), polls, int(lr::GETRANDOM_AVAILABLE),
         int(lr::GRND_INSECURE_AVAILABLE), int(lr::URANDOM_READY));
  calls.clear();
}

int entry() {
  auto args = hesk::sys::pal::unix::args::args();
  keel::Bytes a = args.len() > 1 ? args.remaining()[1].as_bytes() : keel::Bytes();
  std::string mode(reinterpret_cast<const char*>(a.ptr), a.len);
  if (mode == "empty") {
    fill(0, false);
    state();
  } else if (mode == "old_kernel") {
    // No GRND_INSECURE: the first insecure request switches to GRND_NONBLOCK for good.
    plan.insecure = EINVAL;
    fill(16, true);
    state();
    fill(16, true);
    state();
  } else if (mode == "forbidden") {
    // A seccomp filter answering EPERM: the devices serve, after one wait on /dev/random.
    plan = {EPERM, EPERM, EPERM, 0, -1};
    fill(32, false);
    state();
    fill(32, false);
    fill(16, true);
    state();
  } else if (mode == "missing") {
    // ENOSYS on an insecure request: the devices serve without waiting on /dev/random.
    plan = {ENOSYS, ENOSYS, ENOSYS, 0, -1};
    fill(16, true);
    state();
  } else if (mode == "not_ready") {
    // The pool is not initialised: this request reads /dev/urandom, the call stays in use.
    plan.insecure = EINVAL;
    plan.nonblock = EAGAIN;
    fill(16, true);
    state();
    plan.nonblock = 0;
    fill(16, true);
    state();
  } else if (mode == "short_reads") {
    plan.eintr_first = 2;
    plan.max_count = 5;
    fill(12, false);
    state();
  } else if (mode == "failure") {
    plan.secure = EIO;
    fill(8, false);
  } else if (mode == "nonblock_einval") {
    plan.insecure = EINVAL;
    plan.nonblock = EINVAL;
    fill(16, true);
  }
  return 0;
}

}  // namespace

extern "C" {

ssize_t getrandom(void* buf, size_t len, unsigned flags) {
  calls += flags == 0 ? 's' : flags == GRND_NONBLOCK ? 'n' : flags == GRND_INSECURE ? 'i' : '?';
  if (plan.eintr_first > 0) {
    --plan.eintr_first;
    errno = EINTR;
    return -1;
  }
  int fail = flags == 0 ? plan.secure : flags == GRND_NONBLOCK ? plan.nonblock : plan.insecure;
  if (fail != 0) {
    errno = fail;
    return -1;
  }
  if (plan.max_count >= 0 && len > size_t(plan.max_count)) len = size_t(plan.max_count);
  for (size_t i = 0; i < len; ++i) static_cast<unsigned char*>(buf)[i] = static_cast<unsigned char>(0x40 + given++);
  return ssize_t(len);
}

// Start-up polls the standard descriptors; only a wait with no time-out is the entropy wait.
int poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (timeout != -1) {
    static auto next = reinterpret_cast<int (*)(struct pollfd*, nfds_t, int)>(::dlsym(RTLD_NEXT, "poll"));
    return next(fds, n, timeout);
  }
  ++polls;
  if (n != 1) return -1;
  fds[0].revents = POLLIN;
  return 1;
}

}  // extern "C"

HESK_MAIN(entry)
