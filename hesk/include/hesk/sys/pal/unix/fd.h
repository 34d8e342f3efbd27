// FileDesc: an owned descriptor with the raw read/write calls that files, pipes, sockets and
// the standard streams are built on. No call is retried on EINTR here; the whole-buffer loops
// above skip Interrupted instead.
#pragma once

#include "alloc/vec.h"
#include "hesk/io/error.h"
#include "hesk/io/io_slice.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/os/fd/owned.h"
#include "keel/io/borrowed_buf.h"

namespace hesk::sys::pal::unix::fd {

using keel::Bytes;
using keel::BytesMut;
using keel::Unit;
using keel::u64;
using keel::usize;
using ::hesk::os::fd::RawFd;

// Lengths are clamped to the largest signed 64-bit value, the most a single call may move.
inline constexpr usize READ_LIMIT = usize(0x7fffffffffffffff);
// At most this many buffer descriptors reach one vectored call; further ones are ignored.
inline constexpr usize MAX_IOV = 1024;

// The calls on a descriptor number; FileDesc and the plain standard streams share them.
HESK_EXPORT io::Result<usize> read(RawFd fd, BytesMut buf);
HESK_EXPORT io::Result<usize> read_vectored(RawFd fd, keel::Slice<io::IoSliceMut> bufs);
HESK_EXPORT io::Result<usize> read_at(RawFd fd, BytesMut buf, u64 offset);
HESK_EXPORT io::Result<usize> read_vectored_at(RawFd fd, keel::Slice<io::IoSliceMut> bufs, u64 offset);
HESK_EXPORT io::Result<Unit> read_buf(RawFd fd, keel::io::BorrowedCursor cursor);
HESK_EXPORT io::Result<usize> read_to_end(RawFd fd, ::alloc::Vec<keel::u8>& buf);
HESK_EXPORT io::Result<usize> write(RawFd fd, Bytes buf);
HESK_EXPORT io::Result<usize> write_vectored(RawFd fd, keel::Slice<const io::IoSlice> bufs);
HESK_EXPORT io::Result<usize> write_at(RawFd fd, Bytes buf, u64 offset);
HESK_EXPORT io::Result<usize> write_vectored_at(RawFd fd, keel::Slice<const io::IoSlice> bufs, u64 offset);
HESK_EXPORT io::Result<Unit> set_cloexec(RawFd fd);
HESK_EXPORT io::Result<Unit> set_nonblocking(RawFd fd, bool nonblocking);

class FileDesc : public io::Read<FileDesc>, public io::Write<FileDesc> {
 public:
  explicit FileDesc(::hesk::os::fd::OwnedFd fd) : fd_(static_cast<::hesk::os::fd::OwnedFd&&>(fd)) {}
  // Takes ownership without a system call; -1 fails the inequality assertion.
  static FileDesc from_raw_fd(RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return FileDesc(::hesk::os::fd::OwnedFd::from_raw_fd(fd, loc));
  }
  FileDesc(FileDesc&&) noexcept = default;
  FileDesc& operator=(FileDesc&&) noexcept = default;

  RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  ::hesk::os::fd::BorrowedFd as_fd(const keel::panic::Location& loc = HESK_CALLER) const { return fd_.as_fd(loc); }
  const ::hesk::os::fd::OwnedFd& as_inner() const { return fd_; }
  RawFd into_raw_fd() && { return static_cast<::hesk::os::fd::OwnedFd&&>(fd_).into_raw_fd(); }
  ::hesk::os::fd::OwnedFd into_inner() && { return static_cast<::hesk::os::fd::OwnedFd&&>(fd_); }

  io::Result<usize> read(BytesMut buf) { return fd::read(as_raw_fd(), buf); }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs) { return fd::read_vectored(as_raw_fd(), bufs); }
  io::Result<usize> read_at(BytesMut buf, u64 offset) { return fd::read_at(as_raw_fd(), buf, offset); }
  io::Result<usize> read_vectored_at(keel::Slice<io::IoSliceMut> bufs, u64 offset) {
    return fd::read_vectored_at(as_raw_fd(), bufs, offset);
  }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor) { return fd::read_buf(as_raw_fd(), cursor); }
  io::Result<usize> read_to_end(::alloc::Vec<keel::u8>& buf) { return fd::read_to_end(as_raw_fd(), buf); }

  io::Result<usize> write(Bytes buf) { return fd::write(as_raw_fd(), buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs) { return fd::write_vectored(as_raw_fd(), bufs); }
  io::Result<usize> write_at(Bytes buf, u64 offset) { return fd::write_at(as_raw_fd(), buf, offset); }
  io::Result<usize> write_vectored_at(keel::Slice<const io::IoSlice> bufs, u64 offset) {
    return fd::write_vectored_at(as_raw_fd(), bufs, offset);
  }
  // Nothing is buffered at this level.
  io::Result<Unit> flush() { return keel::Ok(); }

  io::Result<Unit> set_cloexec() { return fd::set_cloexec(as_raw_fd()); }
  io::Result<Unit> set_nonblocking(bool nonblocking) { return fd::set_nonblocking(as_raw_fd(), nonblocking); }
  // A close-on-exec copy numbered 3 or higher.
  HESK_EXPORT io::Result<FileDesc> duplicate() const;

  // FileDesc(OwnedFd { fd: 3 })
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  ::hesk::os::fd::OwnedFd fd_;
};

}  // namespace hesk::sys::pal::unix::fd
