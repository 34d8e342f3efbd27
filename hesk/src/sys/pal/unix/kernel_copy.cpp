// The kernel copy primitives and the availability they learn once per process.
#include "hesk/sys/pal/unix/kernel_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hesk/os/fd/owned.h"
#include "keel/panicking.h"
#include "hesk/src/sys/pal/unix/thread_assert.h"

// Present in C libraries from 2.27 on; the direct system call serves older ones.
#pragma weak copy_file_range

namespace hesk::sys::pal::unix::kernel_copy {

constinit u8 HAS_COPY_FILE_RANGE = COPY_FILE_RANGE_UNKNOWN;
constinit bool HAS_SENDFILE = true;
constinit bool HAS_SPLICE = true;

namespace {

constexpr keel::Str FILE = "hesk/src/sys/pal/unix/kernel_copy.cpp";
// The largest chunk of one copy_file_range call, and of one sendfile or splice call (the
// most the kernel moves in one call anyway).
constexpr u64 COPY_FILE_RANGE_CHUNK = 0x40000000;
constexpr u64 SENDFILE_SPLICE_CHUNK = 0x7ffff000;

// Through a pointer: the probe passes descriptors the C library's declaration does not expect.
using CopyFileRangeFn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);

ssize_t call_copy_file_range(int in, int out, size_t len) {
  CopyFileRangeFn fn = &::copy_file_range;
  if (fn != nullptr) return fn(in, nullptr, out, nullptr, len, 0);
  return ::syscall(SYS_copy_file_range, in, nullptr, out, nullptr, len, 0);
}

u8 load(const u8& b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }

// A working copy_file_range answers two bad descriptors with EBADF; anything else (ENOSYS, or
// EPERM from a sandbox filter) means it cannot be used.
u8 probe_copy_file_range() {
  errno = 0;
  ssize_t r = call_copy_file_range(-1, -1, 1);
  if (r != -1) keel::panicking::panic("unexpected copy_file_range probe success");
  return errno == EBADF ? COPY_FILE_RANGE_AVAILABLE : COPY_FILE_RANGE_UNAVAILABLE;
}

}  // namespace

FdMeta fd_to_meta(RawFd fd, const keel::panic::Location& loc) {
  if (HESK_UNLIKELY(fd == -1)) ::hesk::os::fd::detail::own_minus_one(loc);
  // A File over a borrowed number: released again without closing.
  fs::File file(fd::FileDesc::from_raw_fd(fd, loc));
  io::Result<fs::FileStat> st = file.file_attr();
  (void)static_cast<fs::File&&>(file).into_inner().into_raw_fd();
  if (st.is_err()) return FdMeta::none_obtained();
  return FdMeta(st.value());
}

CopyResult copy_regular_files(RawFd reader, RawFd writer, u64 max_len) {
  if (load(HAS_COPY_FILE_RANGE) == COPY_FILE_RANGE_UNAVAILABLE) return CopyResult::fallback(0);
  u64 written = 0;
  while (written < max_len) {
    u64 left = max_len - written;
    u64 chunk = left < COPY_FILE_RANGE_CHUNK ? left : COPY_FILE_RANGE_CHUNK;
    ssize_t n = call_copy_file_range(reader, writer, size_t(chunk));
    if (n > 0) {
      written += u64(n);
      if (load(HAS_COPY_FILE_RANGE) == COPY_FILE_RANGE_UNKNOWN)
        __atomic_store_n(&HAS_COPY_FILE_RANGE, COPY_FILE_RANGE_AVAILABLE, __ATOMIC_RELAXED);
      continue;
    }
    if (n == 0) {
      // Some file systems report 0 for files whose size they do not know (/proc): the read
      // loop sees their content.
      if (written == 0) return CopyResult::fallback(0);
      return CopyResult::ended(written);
    }
    int code = errno;
    if (code == EOVERFLOW) return CopyResult::fallback(written);
    bool declines = code == EPERM || code == EBADF || code == EXDEV || code == EINVAL || code == ENOSYS ||
                    code == EOPNOTSUPP;
    if (declines && written == 0) {
      // EBADF, EXDEV and EINVAL are about these descriptors, not the call: it exists. The
      // others may come from a kernel without it or a filter that rejects it; the probe tells.
      if (load(HAS_COPY_FILE_RANGE) == COPY_FILE_RANGE_UNKNOWN) {
        u8 state = code == EPERM || code == EOPNOTSUPP || code == ENOSYS ? probe_copy_file_range()
                                                                         : u8(COPY_FILE_RANGE_AVAILABLE);
        __atomic_store_n(&HAS_COPY_FILE_RANGE, state, __ATOMIC_RELAXED);
      }
      return CopyResult::fallback(0);
    }
    return CopyResult::failed(io::Error::from_raw_os_error(code), written);
  }
  return CopyResult::ended(written);
}

CopyResult sendfile_splice(SpliceMode mode, RawFd reader, RawFd writer, u64 len) {
  bool* flag = mode == SpliceMode::Sendfile ? &HAS_SENDFILE : &HAS_SPLICE;
  if (!__atomic_load_n(flag, __ATOMIC_RELAXED)) return CopyResult::fallback(0);
  u64 written = 0;
  while (written < len) {
    u64 left = len - written;
    size_t chunk = size_t(left < SENDFILE_SPLICE_CHUNK ? left : SENDFILE_SPLICE_CHUNK);
    ssize_t n = mode == SpliceMode::Sendfile ? ::sendfile64(writer, reader, nullptr, chunk)
                                             : ::splice(reader, nullptr, writer, nullptr, chunk, 0);
    if (n == 0) break;
    if (n > 0) {
      written += u64(n);
      continue;
    }
    int code = errno;
    switch (code) {
      case ENOSYS:
      case EPERM:
        __atomic_store_n(flag, false, __ATOMIC_RELAXED);
        thread_assert::assert_eq(keel::i64(written), 0, {FILE, __LINE__, 9});
        return CopyResult::fallback(0);
      case EINVAL:
        thread_assert::assert_eq(keel::i64(written), 0, {FILE, __LINE__, 9});
        return CopyResult::fallback(0);
      case EOVERFLOW:
        if (mode == SpliceMode::Sendfile) return CopyResult::fallback(written);
        [[fallthrough]];
      default:
        return CopyResult::failed(io::Error::from_raw_os_error(code), written);
    }
  }
  return CopyResult::ended(written);
}

}  // namespace hesk::sys::pal::unix::kernel_copy
