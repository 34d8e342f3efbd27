// LineWriterShim: the line logic over a BufWriter. Completed lines go to the inner writer in
// one call per write; only data after the last line feed stays buffered where it can.
#pragma once

#include <string.h>

#include "hesk/io/buffered/bufwriter.h"

namespace hesk::io::buffered::linewritershim {

using bufwriter::BufWriter;

// The last line feed of `b`. Formatting hands over many tiny pieces (single fill characters,
// short literals), which a plain loop scans faster than a call.
inline const u8* last_newline(Bytes b) {
  constexpr usize INLINE_SCAN = 16;
  if (b.len < INLINE_SCAN) {
    for (usize i = b.len; i-- > 0;)
      if (b.ptr[i] == '\n') return b.ptr + i;
    return nullptr;
  }
  return static_cast<const u8*>(::memrchr(b.ptr, '\n', b.len));
}

// A temporary view; owns nothing.
template <class W>
class LineWriterShim {
 public:
  explicit LineWriterShim(BufWriter<W>& buffer) : buffer_(buffer) {}

  Result<usize> write(Bytes span, keel::panic::Caller loc = HESK_CALLER) {
    const u8* nl = last_newline(span);
    if (nl == nullptr) {
      HESK_TRY_STMT(flush_if_completed_line(loc));
      return buffer_.write(span, loc);
    }
    usize line_end = usize(nl - span.ptr) + 1;
    Bytes lines = span.to(line_end);
    HESK_TRY_STMT(buffer_.flush_buf(loc));
    HESK_TRY_LET(usize w, at::write(buffer_.get_mut(), loc, lines));
    if (w == 0) return keel::Ok(usize(0));
    if (HESK_UNLIKELY(w > lines.len)) io::detail::write_count_out_of_range(w, lines.len, loc);

    // What to buffer after a (possibly partial) write of the lines: the partial line that
    // follows them, or else the rest of the lines but never a partial line after them.
    Bytes tail;
    if (w >= line_end) {
      tail = span.from(w);
    } else if (line_end - w <= buffer_.capacity()) {
      tail = span.sub(w, line_end);
    } else {
      Bytes scan = span.from(w).to(buffer_.capacity());
      const u8* cut = last_newline(scan);
      tail = cut ? scan.to(usize(cut - scan.ptr) + 1) : scan;
    }
    return keel::Ok(w + buffer_.write_to_buf(tail));
  }

  Result<Unit> write_all(Bytes span, keel::panic::Caller loc = HESK_CALLER) {
    const u8* nl = last_newline(span);
    if (nl == nullptr) {
      HESK_TRY_STMT(flush_if_completed_line(loc));
      return buffer_.write_all(span, loc);
    }
    usize line_end = usize(nl - span.ptr) + 1;
    Bytes lines = span.to(line_end);
    Bytes tail = span.from(line_end);
    if (buffer_.buffer().is_empty()) {
      HESK_TRY_STMT(at::write_all(buffer_.get_mut(), loc, lines));
    } else {
      // Old and new data leave together in one inner write where they fit.
      HESK_TRY_STMT(buffer_.write_all(lines, loc));
      HESK_TRY_STMT(buffer_.flush_buf(loc));
    }
    return buffer_.write_all(tail, loc);
  }

  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    usize last = bufs.len;
    for (usize i = bufs.len; i-- > 0;) {
      if (last_newline(bufs[i].as_slice()) != nullptr) {
        last = i;
        break;
      }
    }
    if (last == bufs.len) {
      HESK_TRY_STMT(flush_if_completed_line(loc));
      return buffer_.write_vectored(bufs, loc);
    }
    keel::Slice<const IoSlice> lines = bufs.to(last + 1);
    keel::Slice<const IoSlice> tail = bufs.from(last + 1);
    HESK_TRY_STMT(buffer_.flush_buf(loc));
    HESK_TRY_LET(usize w, at::write_vectored(buffer_.get_mut(), loc, lines));
    if (w == 0) return keel::Ok(usize(0));
    usize lines_len = 0;
    for (const IoSlice& b : lines) lines_len = __builtin_add_overflow(lines_len, b.len(), &lines_len) ? ~usize{0} : lines_len;
    if (w < lines_len) return keel::Ok(w);
    usize copied = 0;
    for (const IoSlice& b : tail) {
      if (b.is_empty()) continue;
      usize n = buffer_.write_to_buf(b.as_slice());
      if (n == 0) break;
      copied += n;
    }
    return keel::Ok(w + copied);
  }

  Result<Unit> flush(keel::panic::Caller loc = HESK_CALLER) { return buffer_.flush(loc); }

 private:
  // A completed line is never held back behind new partial data.
  Result<Unit> flush_if_completed_line(keel::panic::Caller loc) {
    Bytes b = buffer_.buffer();
    if (b.len && b.ptr[b.len - 1] == '\n') return buffer_.flush_buf(loc);
    return keel::Ok();
  }

  BufWriter<W>& buffer_;
};

}  // namespace hesk::io::buffered::linewritershim
