// hesk::pipe: an anonymous pipe's two ends for callers, each a close-on-exec descriptor.
#pragma once

#include <utility>

#include "hesk/sys/pal/unix/pipe.h"

namespace hesk::pipe {

using keel::Bytes;
using keel::BytesMut;
using keel::Unit;
using keel::usize;
namespace imp = sys::pal::unix::pipe;

// Wraps the two ends of an anonymous pipe in separate move-only types, so a reader cannot be
// written to nor a writer read. `pipe()` obtains both descriptors from the platform layer and
// gives each wrapper ownership of one. Transfers, cloning and `as_fd` pass through `live()`, which
// panics on a moved-from object; `as_raw_fd`, `into_owned_fd`, `fmt_debug` and the writer's
// `flush` do not.
class PipeReader : public io::Read<PipeReader> {
 public:
  explicit PipeReader(imp::AnonPipe p) : inner_(static_cast<imp::AnonPipe&&>(p)) {}
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&&) noexcept = default;
  // The default for `loc` is evaluated at the call site, so a panic in `live()` is reported
  // against the caller.
  io::Result<usize> read(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) { return live(loc).read(buf); }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).read_vectored(bufs);
  }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).read_buf(cursor);
  }
  io::Result<usize> read_to_end(::alloc::Vec<keel::u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).read_to_end(buf);
  }
  // The clone owns its own descriptor: writers get a broken-pipe error only after the original and
  // its clones are all closed.
  io::Result<PipeReader> try_clone(keel::panic::Caller loc = HESK_CALLER) const {
    auto copy = live(loc).try_clone();
    if (copy.is_err()) return keel::Err(static_cast<io::Error&&>(copy.error()));
    return keel::Ok(PipeReader(static_cast<imp::AnonPipe&&>(copy.value())));
  }
  // The descriptor stays owned by this object, so the caller must not close it.
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).fd().as_fd(); }
  // Callable only on an rvalue; afterwards this reader is moved-from, and a later `read` panics in
  // `live()`.
  os::fd::OwnedFd into_owned_fd() && { return static_cast<imp::AnonPipe&&>(inner_).into_fd().into_inner(); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("PipeReader", keel::fmt::debug_value(inner_.fd().as_inner()));
  }

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  imp::AnonPipe& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, "PipeReader", loc); }
  const imp::AnonPipe& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, "PipeReader", loc); }
  imp::AnonPipe inner_;
};

// A reader sees end of file only once every copy of the write end is closed, so a thread that
// keeps a writer while reading to the end blocks forever.
class PipeWriter : public io::Write<PipeWriter> {
 public:
  explicit PipeWriter(imp::AnonPipe p) : inner_(static_cast<imp::AnonPipe&&>(p)) {}
  PipeWriter(PipeWriter&&) noexcept = default;
  PipeWriter& operator=(PipeWriter&&) noexcept = default;
  // May accept fewer bytes than `buf` holds; the caller has to continue from the returned count.
  io::Result<usize> write(Bytes buf, keel::panic::Caller loc = HESK_CALLER) { return live(loc).write(buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).write_vectored(bufs);
  }
  // This class buffers nothing, so there is nothing to push out and success is unconditional.
  io::Result<Unit> flush() { return keel::Ok(); }
  io::Result<PipeWriter> try_clone(keel::panic::Caller loc = HESK_CALLER) const {
    auto copy = live(loc).try_clone();
    if (copy.is_err()) return keel::Err(static_cast<io::Error&&>(copy.error()));
    return keel::Ok(PipeWriter(static_cast<imp::AnonPipe&&>(copy.value())));
  }
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).fd().as_fd(); }
  os::fd::OwnedFd into_owned_fd() && { return static_cast<imp::AnonPipe&&>(inner_).into_fd().into_inner(); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("PipeWriter", keel::fmt::debug_value(inner_.fd().as_inner()));
  }

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  imp::AnonPipe& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, "PipeWriter", loc); }
  const imp::AnonPipe& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, "PipeWriter", loc); }
  imp::AnonPipe inner_;
};

// A new pipe: (read end, write end), both close-on-exec.
inline io::Result<std::pair<PipeReader, PipeWriter>> pipe() {
  // Both halves have the same type, so swapping `first` and `second` would still compile but give
  // each wrapper the wrong end.
  auto ends = imp::anon_pipe();
  if (ends.is_err()) return keel::Err(static_cast<io::Error&&>(ends.error()));
  return keel::Ok(std::pair<PipeReader, PipeWriter>(PipeReader(static_cast<imp::AnonPipe&&>(ends.value().first)),
                                                    PipeWriter(static_cast<imp::AnonPipe&&>(ends.value().second))));
}

}  // namespace hesk::pipe
