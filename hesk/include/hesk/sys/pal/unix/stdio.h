// The plain standard streams: descriptors 0, 1 and 2 with the descriptor calls, never closed
// and without the closed-descriptor rule of the public standard streams.
#pragma once

#include <errno.h>

#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/sys/pal/unix/fd.h"

namespace hesk::sys::pal::unix::stdio {

using keel::Bytes;
using keel::BytesMut;
using keel::Unit;
using keel::usize;

inline constexpr ::hesk::os::fd::RawFd STDIN_FD = 0;
inline constexpr ::hesk::os::fd::RawFd STDOUT_FD = 1;
inline constexpr ::hesk::os::fd::RawFd STDERR_FD = 2;

// The word of the Os error for EBADF, which the public standard streams treat as success.
inline constexpr keel::u64 EBADF_WORD = (keel::u64(EBADF) << 32) | io::Error::TAG_OS;
inline bool is_ebadf_err(const io::Error& e) { return e.repr() == EBADF_WORD; }

struct Stdin : io::Read<Stdin> {
  io::Result<usize> read(BytesMut buf) { return fd::read(STDIN_FD, buf); }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs) { return fd::read_vectored(STDIN_FD, bufs); }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor c) { return fd::read_buf(STDIN_FD, c); }
  io::Result<usize> read_to_end(::alloc::Vec<keel::u8>& buf) { return fd::read_to_end(STDIN_FD, buf); }
};

template <::hesk::os::fd::RawFd FD>
struct OutputFd : io::Write<OutputFd<FD>> {
  io::Result<usize> write(Bytes buf) { return fd::write(FD, buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs) { return fd::write_vectored(FD, bufs); }
  io::Result<Unit> flush() { return keel::Ok(); }
};
using Stdout = OutputFd<STDOUT_FD>;
using Stderr = OutputFd<STDERR_FD>;

}  // namespace hesk::sys::pal::unix::stdio
