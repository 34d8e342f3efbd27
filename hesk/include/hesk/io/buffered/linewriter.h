// LineWriter: a BufWriter that pushes out every completed line.
#pragma once

#include <utility>

#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/buffered/linewritershim.h"

namespace hesk::io::buffered::linewriter {

using bufwriter::BufWriter;
using linewritershim::LineWriterShim;

// The capacity when none is given.
inline constexpr usize DEFAULT_CAPACITY = 1024;

// Puts line logic in front of an owned BufWriter: the writing calls and flush each build a
// temporary LineWriterShim over inner_, so no state outlives a call except inner_ itself. Given
// "ab\ncd" on an empty buffer, write_all passes "ab\n" to the wrapped writer and buffers "cd".
template <class W>
class LineWriter : public Write<LineWriter<W>> {
 public:
  // Formatted writing hands each piece to the buffer as it comes (see default_write_fmt).
  static constexpr bool BUFFERS_WRITES = true;

  explicit LineWriter(W inner) : inner_(DEFAULT_CAPACITY, std::move(inner)) {}
  LineWriter(usize capacity, W inner) : inner_(capacity, std::move(inner)) {}
  LineWriter(LineWriter&&) noexcept = default;
  LineWriter& operator=(LineWriter&&) noexcept = default;

  // The count may be short: for "a\nb", if the wrapped writer takes 1 byte, the "\n" is buffered
  // and 2 is returned, leaving "b" to the caller.
  Result<usize> write(Bytes span, keel::panic::Caller loc = HESK_CALLER) { return LineWriterShim<W>(inner_).write(span, loc); }
  Result<Unit> write_all(Bytes span, keel::panic::Caller loc = HESK_CALLER) { return LineWriterShim<W>(inner_).write_all(span, loc); }
  // Splits between slices, not inside one: the last slice holding a line feed is offered whole,
  // including bytes after that line feed.
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return LineWriterShim<W>(inner_).write_vectored(bufs, loc);
  }
  Result<Unit> flush(keel::panic::Caller loc = HESK_CALLER) { return LineWriterShim<W>(inner_).flush(loc); }

  // Bytes written directly here land ahead of any still buffered.
  W& get_mut() { return inner_.get_mut(); }
  const W& get_ref() const { return inner_.get_ref(); }
  // Writes made through this reference skip the line logic.
  BufWriter<W>& buf_writer() { return inner_; }
  Bytes buffer() const { return inner_.buffer(); }
  usize capacity() const { return inner_.capacity(); }
  keel::Result<W, bufwriter::IntoInnerError<W>> into_inner(keel::panic::Caller loc = HESK_CALLER) && {
    return std::move(inner_).into_inner(loc);
  }

 private:
  BufWriter<W> inner_;
};

}  // namespace hesk::io::buffered::linewriter

namespace hesk::io {
using buffered::linewriter::LineWriter;
using buffered::linewritershim::LineWriterShim;
}  // namespace hesk::io
