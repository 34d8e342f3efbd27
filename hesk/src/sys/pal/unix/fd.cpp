// The descriptor calls: clamped lengths and descriptor counts, no EINTR retry.
#include "hesk/sys/pal/unix/fd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "hesk/sys/pal/unix/cvt.h"
#include "keel/fmt/builders.h"

namespace hesk::sys::pal::unix::fd {

namespace {

// Wraps the read and write system calls on a raw descriptor, and adds flag changes and
// duplication. Each transfer cuts its length or buffer count to the limit, makes one call and
// turns -1 into the error held in errno. A cut request is therefore a short transfer, and the
// caller must go on from the returned count.
inline usize clamp_len(usize n) { return n > READ_LIMIT ? READ_LIMIT : n; }
// The cap comes before the narrowing to int, which could otherwise mangle a large count. Buffers
// past the cap are left for a later call.
inline int clamp_iov(usize n) { return int(n > MAX_IOV ? MAX_IOV : n); }

// Must run directly after the system call, before anything else can change errno. Zero is a
// success; for a read into a non-empty buffer it means end of file.
inline io::Result<usize> to_count(ssize_t ret) {
  if (ret == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(usize(ret));
}

// The iovec view of the buffer lists (identical layout).
inline const struct iovec* iov(keel::Slice<io::IoSliceMut> bufs) { return reinterpret_cast<const struct iovec*>(bufs.ptr); }
inline const struct iovec* iov(keel::Slice<const io::IoSlice> bufs) { return reinterpret_cast<const struct iovec*>(bufs.ptr); }

// Reads through the descriptor calls above; the read-to-end loop retries Interrupted itself.
struct RawReader {
  RawFd fd;
  // Before "::" the name fd finds the namespace, not the member, so this calls the free function
  // and does not recurse.
  io::Result<usize> read(BytesMut buf) { return fd::read(fd, buf); }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor) { return fd::read_buf(fd, cursor); }
};

}  // namespace

io::Result<usize> read(RawFd fd, BytesMut buf) { return to_count(::read(fd, buf.ptr, clamp_len(buf.len))); }

io::Result<usize> read_vectored(RawFd fd, keel::Slice<io::IoSliceMut> bufs) {
  return to_count(::readv(fd, iov(bufs), clamp_iov(bufs.len)));
}

// Reads at the given offset and leaves the file position alone. An offset above 2^63-1 turns
// negative in the cast, and the kernel refuses it.
io::Result<usize> read_at(RawFd fd, BytesMut buf, u64 offset) {
  return to_count(::pread64(fd, buf.ptr, clamp_len(buf.len), off64_t(offset)));
}

io::Result<usize> read_vectored_at(RawFd fd, keel::Slice<io::IoSliceMut> bufs, u64 offset) {
  return to_count(::preadv64(fd, iov(bufs), clamp_iov(bufs.len), off64_t(offset)));
}

io::Result<Unit> read_buf(RawFd fd, keel::io::BorrowedCursor cursor) {
  ssize_t ret = ::read(fd, cursor.as_mut_ptr(), clamp_len(cursor.capacity()));
  if (ret == -1) return keel::Err(io::Error::last_os_error());
  // Only the bytes the kernel wrote count as filled; the rest of the cursor stays as it was.
  cursor.advance(usize(ret));
  return keel::Ok();
}

io::Result<usize> read_to_end(RawFd fd, alloc::Vec<keel::u8>& buf) {
  RawReader r{fd};
  return io::default_read_to_end(r, buf, keel::None);
}

io::Result<usize> write(RawFd fd, Bytes buf) { return to_count(::write(fd, buf.ptr, clamp_len(buf.len))); }

io::Result<usize> write_vectored(RawFd fd, keel::Slice<const io::IoSlice> bufs) {
  return to_count(::writev(fd, iov(bufs), clamp_iov(bufs.len)));
}

io::Result<usize> write_at(RawFd fd, Bytes buf, u64 offset) {
  return to_count(::pwrite64(fd, buf.ptr, clamp_len(buf.len), off64_t(offset)));
}

io::Result<usize> write_vectored_at(RawFd fd, keel::Slice<const io::IoSlice> bufs, u64 offset) {
  return to_count(::pwritev64(fd, iov(bufs), clamp_iov(bufs.len), off64_t(offset)));
}

io::Result<Unit> set_cloexec(RawFd fd) {
  int flags = HESK_TRY(check_syscall(::fcntl(fd, F_GETFD)));
  int wanted = flags | FD_CLOEXEC;
  // The other descriptor flags are kept, and the second call is skipped when the flag is already
  // set.
  if (wanted != flags) HESK_TRY(check_syscall(::fcntl(fd, F_SETFD, wanted)));
  return keel::Ok();
}

io::Result<Unit> set_nonblocking(RawFd fd, bool nonblocking) {
  int value = nonblocking ? 1 : 0;
  // FIONBIO sets or clears the mode in one call, with no need to read the status flags first.
  HESK_TRY(check_syscall(::ioctl(fd, FIONBIO, &value)));
  return keel::Ok();
}

io::Result<FileDesc> FileDesc::duplicate() const {
  ::hesk::os::fd::OwnedFd copy = HESK_TRY(as_fd().try_clone_to_owned());
  return keel::Ok(FileDesc(static_cast<::hesk::os::fd::OwnedFd&&>(copy)));
}

keel::fmt::Result FileDesc::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FileDesc", keel::fmt::debug_value(fd_));
}

}  // namespace hesk::sys::pal::unix::fd
