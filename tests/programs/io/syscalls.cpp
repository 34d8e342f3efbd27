// The descriptor calls as the C library sees them: length and descriptor-count clamps, the
// fcntl calls of set_cloexec, and EINTR, short counts and zero-length writes injected under
// the library. This program replaces read, readv, write, writev and fcntl; the library's
// calls resolve to these definitions, which pass through to the C library unless a test arms
// them.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "hesk/io/stdio.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/fd.h"
#include "support.h"

namespace {

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// What the armed replacements do for calls on `target_fd`.
struct Plan {
  int target_fd = -1;
  int eintr = 0;          // fail this many calls with EINTR first
  long max_count = -1;    // then move at most this many bytes per call (-1: no limit)
  bool zero = false;      // or report 0 bytes written
  bool record_only = false;  // return without calling the C library
  size_t last_count = 0;  // the byte count of the last call
  int last_iovcnt = 0;
  int calls = 0;
  int fcntl_calls = 0;
};
Plan plan;

bool armed(int fd) { return fd == plan.target_fd; }

ssize_t report_write(const char* s) { return real<ssize_t (*)(int, const void*, size_t)>("write")(2, s, std::strlen(s)); }

int failures = 0;
void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  report_write("failed: ");
  report_write(what);
  report_write("\n");
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
  static auto next = real<ssize_t (*)(int, void*, size_t)>("read");
  if (!armed(fd)) return next(fd, buf, count);
  ++plan.calls;
  plan.last_count = count;
  if (plan.eintr > 0) {
    --plan.eintr;
    errno = EINTR;
    return -1;
  }
  if (plan.record_only) return 0;
  if (plan.max_count >= 0 && count > size_t(plan.max_count)) count = size_t(plan.max_count);
  return next(fd, buf, count);
}

ssize_t readv(int fd, const struct iovec* iov, int iovcnt) {
  static auto next = real<ssize_t (*)(int, const struct iovec*, int)>("readv");
  if (!armed(fd)) return next(fd, iov, iovcnt);
  ++plan.calls;
  plan.last_iovcnt = iovcnt;
  return plan.record_only ? 0 : next(fd, iov, iovcnt);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (!armed(fd)) return next(fd, buf, count);
  ++plan.calls;
  plan.last_count = count;
  if (plan.eintr > 0) {
    --plan.eintr;
    errno = EINTR;
    return -1;
  }
  if (plan.zero) return 0;
  if (plan.record_only) return ssize_t(count);
  if (plan.max_count >= 0 && count > size_t(plan.max_count)) count = size_t(plan.max_count);
  return next(fd, buf, count);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
  static auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (!armed(fd)) return next(fd, iov, iovcnt);
  ++plan.calls;
  plan.last_iovcnt = iovcnt;
  if (plan.record_only) return 0;
  return next(fd, iov, iovcnt);
}

static int fcntl_common(const char* name, int fd, int cmd, va_list ap) {
  using Fn = int (*)(int, int, ...);
  static Fn next_fcntl = real<Fn>("fcntl");
  static Fn next_fcntl64 = real<Fn>("fcntl64");
  Fn next = std::strcmp(name, "fcntl") == 0 || !next_fcntl64 ? next_fcntl : next_fcntl64;
  if (armed(fd)) ++plan.fcntl_calls;
  long arg = va_arg(ap, long);  // every command used here takes an int or nothing
  return next(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  int r = fcntl_common("fcntl", fd, cmd, ap);
  va_end(ap);
  return r;
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  int r = fcntl_common("fcntl64", fd, cmd, ap);
  va_end(ap);
  return r;
}

}  // extern "C"

namespace {

using hesk::sys::pal::unix::fd::FileDesc;

void arm(int fd) {
  plan = Plan{};
  plan.target_fd = fd;
}

struct Pipe {
  FileDesc rd, wr;
};
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) ::abort();
  return Pipe{FileDesc::from_raw_fd(fds[0]), FileDesc::from_raw_fd(fds[1])};
}

void clamps() {
  Pipe p = make_pipe();
  arm(p.rd.as_raw_fd());
  plan.record_only = true;
  keel::u8 one[1];
  (void)p.rd.read(keel::BytesMut(one, ~size_t{0}));
  check(plan.last_count == size_t(0x7fffffffffffffff), "read passes the clamped length");

  static hesk::io::IoSlice slices[2000];
  for (auto& s : slices) s = hesk::io::IoSlice(prog::bytes("x"));
  arm(p.wr.as_raw_fd());
  plan.record_only = true;
  (void)p.wr.write_vectored(keel::Slice<const hesk::io::IoSlice>(slices, 2000));
  check(plan.last_iovcnt == 1024, "write_vectored passes 1024 buffers");
  static hesk::io::IoSliceMut in[1500];
  arm(p.rd.as_raw_fd());
  plan.record_only = true;
  (void)p.rd.read_vectored(keel::Slice<hesk::io::IoSliceMut>(in, 1500));
  check(plan.last_iovcnt == 1024, "read_vectored passes 1024 buffers");
}

void cloexec() {
  Pipe p = make_pipe();
  arm(p.rd.as_raw_fd());
  check(p.rd.set_cloexec().is_ok(), "set_cloexec");
  check(plan.fcntl_calls == 1, "set_cloexec with the flag already set makes one fcntl call");
  FileDesc plain = FileDesc::from_raw_fd(::dup(p.rd.as_raw_fd()));
  arm(plain.as_raw_fd());
  check(plain.set_cloexec().is_ok(), "set_cloexec sets the flag");
  check(plan.fcntl_calls == 2, "set_cloexec without the flag makes two fcntl calls");
}

void interrupted() {
  Pipe p = make_pipe();
  arm(p.wr.as_raw_fd());
  plan.eintr = 2;
  plan.max_count = 3;
  check(p.wr.write_all(prog::bytes("interrupted and short")).is_ok(), "write_all through EINTR and short writes");
  check(plan.calls == 2 + 7, "write_all call count");
  { FileDesc closing = std::move(p.wr); }  // end of stream for the reader

  arm(p.rd.as_raw_fd());
  plan.eintr = 1;
  alloc::Vec<keel::u8> v;
  auto r = p.rd.read_to_end(v);
  check(r.is_ok() && r.value() == 21, "read_to_end retries EINTR");
  check(v.len() == 21 && std::memcmp(v.data(), "interrupted and short", 21) == 0, "read_to_end data");

  Pipe q = make_pipe();
  (void)q.wr.write(prog::bytes("abcdef"));
  arm(q.rd.as_raw_fd());
  plan.eintr = 1;
  plan.max_count = 2;
  keel::u8 buf[5];
  check(q.rd.read_exact(keel::BytesMut(buf, 5)).is_ok() && std::memcmp(buf, "abcde", 5) == 0,
        "read_exact through EINTR and short reads");

  // A single read is not retried: EINTR comes back as Interrupted.
  arm(q.rd.as_raw_fd());
  plan.eintr = 1;
  auto once = q.rd.read(keel::BytesMut(buf, 5));
  check(once.is_err() && once.error().kind() == hesk::io::ErrorKind::Interrupted, "a single read reports EINTR");
}

void standard_output() {
  // Printing survives EINTR and one-byte writes on descriptor 1.
  arm(1);
  plan.eintr = 1;
  plan.max_count = 1;
  prog::print("slow line\n");
  check(plan.calls == 1 + 10, "print call count");

  // A writer that accepts nothing: the exact errors, and the data stays buffered.
  arm(1);
  plan.zero = true;
  auto r = hesk::io::stdout().write_all(prog::bytes("zero\n"));
  check(r.is_err() && r.error().kind() == hesk::io::ErrorKind::WriteZero, "write_all kind");
  if (r.is_err()) prog::report(2, "write_all: ", r.error());
  check(hesk::io::stdout().write_all(prog::bytes("kept")).is_ok(), "buffered");
  auto f = hesk::io::stdout().flush();
  if (f.is_err()) prog::report(2, "flush: ", f.error());
  plan = Plan{};
  check(hesk::io::stdout().flush().is_ok(), "flush after the writer recovers");
  prog::print("\n");
}

int run() {
  clamps();
  cloexec();
  interrupted();
  standard_output();
  report_write(failures ? "failures\n" : "ok\n");
  return failures ? 1 : 0;
}

}  // namespace

HESK_MAIN(run)
