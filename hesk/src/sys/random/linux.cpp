// The getrandom routine: the system call first, the random devices when it is missing,
// forbidden, or (for requests that must not block) not ready yet.
#include "hesk/sys/random/linux.h"

#include <errno.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hesk/fs.h"
#include "keel/panicking.h"
#include "hesk/io/const_errors.h"
#include "hesk/src/sys/pal/unix/thread_assert.h"
#include "hesk/sync/once_lock.h"
#include "hesk/sys/pal/unix/fd.h"

// GLIBC_2.25; older C libraries leave it null and the raw system call is used.
#pragma weak getrandom

namespace hesk::sys::random::linux {

using keel::u8;
using keel::usize;

// What earlier calls learnt about the kernel, kept for the whole process. In this code the first
// two go only from true to false and URANDOM_READY only from false to true. The first two guard no
// other data, so relaxed access is enough: a thread that sees an old value just makes one more
// failing attempt.
constinit bool GETRANDOM_AVAILABLE = true;
constinit bool GRND_INSECURE_AVAILABLE = true;
constinit bool URANDOM_READY = false;

namespace {

constinit ::hesk::sync::OnceLock<::hesk::fs::File> DEVICE;

#ifndef GRND_INSECURE
#define GRND_INSECURE 0x0004
#endif

constexpr keel::Str FAILED = "failed to generate random data";

bool load_relaxed(const bool& b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }
void store_relaxed(bool& b, bool v) { __atomic_store_n(&b, v, __ATOMIC_RELAXED); }

// Both branches report failure as -1 with the reason in errno, so the caller need not know which
// one ran.
ssize_t call_getrandom(u8* buf, usize len, unsigned flags) {
  using Fn = ssize_t (*)(void*, size_t, unsigned);
  Fn fn = &::getrandom;
  if (fn != nullptr) return fn(buf, len, flags);
  return ::syscall(SYS_getrandom, buf, len, flags);
}

// What the system-call path leaves to the device path.
enum class Outcome { Filled, UseDevice };

// Advances the caller's slice past what has been filled. If a 300-byte request gets 256 bytes and
// the next attempt ends in UseDevice, the device path has only the last 44 to fill.
Outcome getrandom_syscall(keel::Slice<u8>& bytes, bool insecure) {
  while (bytes.len > 0) {
    unsigned flags = 0;
    // Chosen afresh in each round, so the retry after EINVAL falls back to GRND_NONBLOCK. A
    // request that is not insecure keeps flags at 0 and may block until the pool is ready.
    if (insecure) flags = load_relaxed(GRND_INSECURE_AVAILABLE) ? GRND_INSECURE : GRND_NONBLOCK;
    ssize_t ret = call_getrandom(bytes.ptr, bytes.len, flags);
    if (ret >= 0) {
      bytes = keel::Slice<u8>(bytes.ptr + ret, bytes.len - usize(ret));
      continue;
    }
    int code = errno;
    if (code == EINTR) continue;
    // Neither error is expected to go away while the process runs, so later requests skip the
    // system call altogether.
    if (code == EPERM || code == ENOSYS) {
      store_relaxed(GETRANDOM_AVAILABLE, false);
      return Outcome::UseDevice;
    }
    if (insecure && flags == GRND_INSECURE && code == EINVAL) {
      store_relaxed(GRND_INSECURE_AVAILABLE, false);
      continue;
    }
    // The pool is not initialised yet: this request only goes to the device.
    if (insecure && flags == GRND_NONBLOCK && code == EAGAIN) return Outcome::UseDevice;
    keel::panicking::panic(FAILED);
  }
  return Outcome::Filled;
}

// Waits once per process until "/dev/random" is readable, which means the pool is ready.
HESK_COLD void wait_for_entropy() {
  auto opened = ::hesk::fs::File::open(::hesk::path::Path("/dev/random"));
  ::hesk::fs::File random = static_cast<io::Result<::hesk::fs::File>&&>(opened).expect("failed to open /dev/random");
  // Another thread may have finished the wait while the device was being opened; then no poll is
  // made. The same test ends the loop after this thread's own store.
  while (!__atomic_load_n(&URANDOM_READY, __ATOMIC_ACQUIRE)) {
    struct pollfd pfd = {random.as_raw_fd(), POLLIN, 0};
    int ret = ::poll(&pfd, 1, -1);
    if (ret == -1 && errno == EINTR) continue;
    if (ret != 1) keel::panicking::panic("poll(\"/dev/random\") failed");
    pal::unix::thread_assert::assert_eq(pfd.revents, POLLIN, HESK_CALLER);
    __atomic_store_n(&URANDOM_READY, true, __ATOMIC_RELEASE);
  }
}

HESK_COLD void getrandom_device(keel::Slice<u8> bytes, bool insecure) {
  // "/dev/urandom" can hand out bytes before the pool is initialised, so only insecure requests
  // may read it without this wait.
  if (!insecure && !__atomic_load_n(&URANDOM_READY, __ATOMIC_ACQUIRE)) wait_for_entropy();
  auto device = DEVICE.get_or_try_init([] { return ::hesk::fs::File::open(::hesk::path::Path("/dev/urandom")); });
  if (device.is_err()) keel::Result<keel::Unit, io::Error>(keel::Err(std::move(device.error()))).expect(FAILED);
  int fd = device.value()->as_raw_fd();
  while (bytes.len > 0) {
    io::Result<usize> r = pal::unix::fd::read(fd, bytes);
    if (r.is_err()) {
      if (io::detail::is_interrupted(r.error())) continue;
      static_cast<io::Result<usize>&&>(r).expect(FAILED);
    }
    usize n = r.value();
    // End of file would repeat on every round and never shrink the slice, so it panics instead of
    // looping.
    if (n == 0) {
      keel::Result<keel::Unit, io::Error>(keel::Err(io::detail::static_error(io::errors::UNEXPECTED_EOF))).expect(FAILED);
    }
    bytes = keel::Slice<u8>(bytes.ptr + n, bytes.len - n);
  }
}

}  // namespace

void getrandom(keel::Slice<u8> bytes, bool insecure) {
  if (load_relaxed(GETRANDOM_AVAILABLE)) {
    if (bytes.len == 0) return;
    if (getrandom_syscall(bytes, insecure) == Outcome::Filled) return;
  }
  getrandom_device(bytes, insecure);
}

}  // namespace hesk::sys::random::linux

namespace hesk::sys::random {

Keys hashmap_random_keys() {
  keel::u8 buf[16];
  // Insecure mode keeps this call from blocking while the pool is not yet ready.
  linux::getrandom(keel::Slice<keel::u8>(buf, sizeof buf), true);
  Keys k;
  __builtin_memcpy(&k.k0, buf, 8);
  __builtin_memcpy(&k.k1, buf + 8, 8);
  return k;
}

}  // namespace hesk::sys::random
