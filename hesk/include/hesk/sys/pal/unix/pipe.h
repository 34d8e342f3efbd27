// Anonymous pipes (both ends close-on-exec) and read2, which drains two pipes from one thread.
#pragma once

#include <utility>

#include "alloc/vec.h"
#include "hesk/io/error.h"
#include "hesk/sys/pal/unix/fd.h"

namespace hesk::sys::pal::unix::pipe {

using fd::FileDesc;
using keel::Bytes;
using keel::BytesMut;
using keel::Unit;
using keel::usize;

// One end of a pipe.
class AnonPipe {
 public:
  explicit AnonPipe(FileDesc fd) : fd_(static_cast<FileDesc&&>(fd)) {}
  AnonPipe(AnonPipe&&) noexcept = default;
  AnonPipe& operator=(AnonPipe&&) noexcept = default;

  io::Result<usize> read(BytesMut buf) { return fd_.read(buf); }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs) { return fd_.read_vectored(bufs); }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor) { return fd_.read_buf(cursor); }
  io::Result<usize> read_to_end(::alloc::Vec<keel::u8>& buf) { return fd_.read_to_end(buf); }
  io::Result<usize> write(Bytes buf) { return fd_.write(buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs) { return fd_.write_vectored(bufs); }
  io::Result<AnonPipe> try_clone() const {
    io::Result<FileDesc> copy = fd_.duplicate();
    if (copy.is_err()) return keel::Err(static_cast<io::Error&&>(copy.error()));
    return keel::Ok(AnonPipe(static_cast<FileDesc&&>(copy.value())));
  }

  const FileDesc& fd() const { return fd_; }
  FileDesc& fd() { return fd_; }
  FileDesc into_fd() && { return static_cast<FileDesc&&>(fd_); }
  ::hesk::os::fd::RawFd as_raw_fd() const { return fd_.as_raw_fd(); }

 private:
  FileDesc fd_;
};

// pipe2 with O_CLOEXEC: (read end, write end).
HESK_EXPORT io::Result<std::pair<AnonPipe, AnonPipe>> anon_pipe();

// Reads both pipes to their ends without blocking on one while the other fills: poll, then
// drain whichever is ready; once one ends the other is read in blocking mode. Both pipes are
// closed on return; bytes read before an error stay in the vectors.
HESK_EXPORT io::Result<Unit> read2(AnonPipe out, ::alloc::Vec<keel::u8>& out_data, AnonPipe err,
                                   ::alloc::Vec<keel::u8>& err_data);

}  // namespace hesk::sys::pal::unix::pipe
