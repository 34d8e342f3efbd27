// Read and BufRead: the reader interfaces and the shared algorithms every reader uses
// (adaptive read-to-end, UTF-8 append, exact reads, reading up to a delimiter).
//
// The interfaces are CRTP bases: a reader derives from Read<Self> and supplies
// `io::Result<usize> read(keel::BytesMut)`; it may replace any default by declaring a member
// of the same name. The algorithms are templates over the reader, so compiled callers get
// them without virtual dispatch.
#pragma once

#include <string.h>

#include <utility>

#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/io/at.h"
#include "hesk/io/const_errors.h"
#include "hesk/io/error.h"
#include "hesk/io/io_slice.h"
#include "keel/io/borrowed_buf.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/validations.h"
#include "keel/iter.h"

namespace hesk::io {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using keel::Bytes;
using keel::BytesMut;
using keel::Unit;
using keel::io::BorrowedBuf;
using keel::io::BorrowedCursor;

// The first read size of read_to_end, and the size of the stack probe that avoids growing a
// vector whose capacity already fits the input.
inline constexpr usize DEFAULT_BUF_SIZE = 8192;
inline constexpr usize PROBE_SIZE = 32;

namespace detail {

// Whether the bytes are UTF-8. The one place where the I/O layer validates text. Lines read
// from text streams are mostly short and ASCII: those are settled eight bytes at a time
// without the full validator.
inline bool is_valid_utf8(Bytes bytes) {
  constexpr u64 HIGH_BITS = 0x8080808080808080ull;
  u64 seen = 0;
  usize i = 0;
  for (; i + 8 <= bytes.len; i += 8) {
    u64 w;
    __builtin_memcpy(&w, bytes.ptr + i, 8);
    seen |= w;
  }
  for (; i < bytes.len; ++i) seen |= bytes.ptr[i];
  if ((seen & HIGH_BITS) == 0) return true;
  return keel::str::validations::run_utf8_validation(bytes).is_ok();
}

inline usize min(usize a, usize b) { return a < b ? a : b; }

// The byte search of the delimiter loops: the C library's vectorised memchr, which returns
// the same first index as the portable search.
inline keel::Option<usize> find_byte(u8 x, Bytes b) {
  if (b.len == 0) return keel::None;
  const void* p = ::memchr(b.ptr, x, b.len);
  if (p == nullptr) return keel::None;
  return usize(static_cast<const u8*>(p) - b.ptr);
}

// The maximum read size of read_to_end for a size hint.
constexpr usize max_read_size_for_hint(usize hint) {
  usize t;
  if (__builtin_add_overflow(hint, usize(1024), &t)) return DEFAULT_BUF_SIZE;
  usize rem = t % DEFAULT_BUF_SIZE;
  if (rem == 0) return t;
  usize rounded;
  if (__builtin_add_overflow(t, DEFAULT_BUF_SIZE - rem, &rounded)) return DEFAULT_BUF_SIZE;
  return rounded;
}

}  // namespace detail

// --- Default operations ---------------------------------------------------------------

// Reads into the first non-empty buffer.
template <class R>
Result<usize> default_read_vectored(R& r, keel::Slice<IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) {
  for (const IoSliceMut& b : bufs)
    if (!b.is_empty()) return at::read(r, loc, b.as_mut_slice());
  return at::read(r, loc, BytesMut());
}

// Initialises the cursor's unfilled part, reads into it once and advances by the count.
template <class R>
Result<Unit> default_read_buf(R& r, BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
  BytesMut span = cursor.ensure_init();
  HESK_TRY_LET(usize n, at::read(r, loc, span));
  if (HESK_UNLIKELY(n > span.len)) detail::read_count_out_of_range(n, span.len, loc);
  cursor.advance(n);
  return keel::Ok();
}

// Fills the whole span; end of stream first is "failed to fill whole buffer". Bytes read
// before a failure stay in the span.
template <class R>
Result<Unit> default_read_exact(R& r, BytesMut buf, keel::panic::Caller loc = HESK_CALLER) {
  while (!buf.is_empty()) {
    Result<usize> res = at::read(r, loc, buf);
    if (res.is_err()) {
      if (detail::is_interrupted(res.error())) continue;
      return keel::Err(std::move(res.error()));
    }
    usize n = res.value();
    if (n == 0) return keel::Err(detail::static_error(errors::UNEXPECTED_EOF));
    if (HESK_UNLIKELY(n > buf.len)) detail::read_count_out_of_range(n, buf.len, loc);
    buf = buf.from(n);
  }
  return keel::Ok();
}

// Fills the cursor completely; its written count tells how much arrived before a failure.
template <class R>
Result<Unit> default_read_buf_exact(R& r, BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
  while (cursor.capacity() > 0) {
    usize before = cursor.written();
    Result<Unit> res = at::read_buf(r, loc, cursor);
    if (res.is_err()) {
      if (detail::is_interrupted(res.error())) continue;
      return res;
    }
    if (cursor.written() == before) return keel::Err(detail::static_error(errors::UNEXPECTED_EOF));
  }
  return keel::Ok();
}

// Reads up to PROBE_SIZE bytes through a zeroed stack buffer and appends them.
template <class R>
Result<usize> small_probe_read(R& r, ::alloc::Vec<u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
  u8 probe[PROBE_SIZE] = {};
  for (;;) {
    Result<usize> res = at::read(r, loc, BytesMut(probe, PROBE_SIZE));
    if (res.is_err()) {
      if (detail::is_interrupted(res.error())) continue;
      return res;
    }
    usize n = res.value();
    if (HESK_UNLIKELY(n > PROBE_SIZE)) detail::read_count_out_of_range(n, PROBE_SIZE, loc);
    buf.extend_from_slice(Bytes(probe, n));
    return keel::Ok(n);
  }
}

// Appends everything up to end of stream and returns the count appended. The read window
// starts at 8192 bytes (or follows the size hint) and grows only while the reader fills whole
// windows. A failed read keeps the bytes appended so far; a failed growth is OutOfMemory.
template <class R>
Result<usize> default_read_to_end(R& r, ::alloc::Vec<u8>& buf, keel::Option<usize> size_hint, keel::panic::Caller loc = HESK_CALLER) {
  const usize start_len = buf.len();
  const usize start_cap = buf.capacity();
  const bool adaptive = size_hint.is_none();
  usize max_read_size = adaptive ? DEFAULT_BUF_SIZE : detail::max_read_size_for_hint(*size_hint);

  if ((adaptive || *size_hint == 0) && buf.capacity() - buf.len() < PROBE_SIZE) {
    HESK_TRY_LET(usize n, small_probe_read(r, buf, loc));
    if (n == 0) return keel::Ok(usize(0));
  }

  usize initialized = 0;  // bytes past the data that the previous read left initialised
  usize short_reads = 0;
  for (;;) {
    if (buf.len() == buf.capacity() && buf.capacity() == start_cap) {
      HESK_TRY_LET(usize n, small_probe_read(r, buf, loc));
      if (n == 0) return keel::Ok(buf.len() - start_len);
    }
    if (buf.len() == buf.capacity()) {
      // max(2 * capacity, capacity + 32), with every failure reported rather than aborting.
      if (buf.try_reserve(PROBE_SIZE).is_err()) return keel::Err(Error::from_kind(ErrorKind::OutOfMemory));
    }

    keel::Slice<u8> spare = buf.spare_capacity();
    usize window = detail::min(spare.len, max_read_size);
    BorrowedBuf read_buf = BorrowedBuf::uninit(spare.ptr, window);
    read_buf.set_init(detail::min(initialized, window));
    BorrowedCursor cursor = read_buf.unfilled();
    Result<Unit> res = keel::Ok();
    for (;;) {
      res = at::read_buf(r, loc, cursor);
      if (res.is_err() && detail::is_interrupted(res.error())) continue;
      break;
    }
    usize n = cursor.written();
    buf.set_len(buf.len() + n);
    if (res.is_err()) return keel::Err(std::move(res.error()));
    if (n == 0) return keel::Ok(buf.len() - start_len);

    usize init_mark = read_buf.init_len();
    initialized = init_mark - n;
    short_reads = n < window ? short_reads + 1 : 0;

    if (adaptive) {
      if (short_reads > 1 && init_mark != window) max_read_size = ~usize{0};
      if (n == window && window >= max_read_size)
        max_read_size = max_read_size > (~usize{0}) / 2 ? ~usize{0} : max_read_size * 2;
    }
  }
}

// Runs `append` (which appends bytes to the string's vector) and keeps its bytes only when
// they are UTF-8: otherwise the string is cut back and the append's error, or "stream did
// not contain valid UTF-8", is returned. The string is cut back also if `append` panics.
namespace detail {
// The string's byte length before an append, kept or cut back to when the string's vector
// is done with.
class AppendGuard {
 public:
  explicit AppendGuard(::alloc::String& s) : v_(&s.as_mut_vec()), len_(v_->len()) {}
  AppendGuard(const AppendGuard&) = delete;
  AppendGuard& operator=(const AppendGuard&) = delete;
  ~AppendGuard() { v_->truncate(len_); }
  ::alloc::Vec<u8>& vec() { return *v_; }
  // Keeps the appended bytes when they are UTF-8 and passes `res` on; otherwise the error of
  // `res`, or "stream did not contain valid UTF-8", and the bytes are cut back.
  HESK_EXPORT Result<usize> finish(Result<usize>&& res);

 private:
  ::alloc::Vec<u8>* v_;
  usize len_;
};
}  // namespace detail

template <class F>
Result<usize> append_to_string(::alloc::String& s, F&& append) {
  detail::AppendGuard guard(s);
  Result<usize> res = append(guard.vec());
  return guard.finish(std::move(res));
}

template <class R>
Result<usize> default_read_to_string(R& r, ::alloc::String& s, keel::Option<usize> size_hint, keel::panic::Caller loc = HESK_CALLER) {
  return append_to_string(s, [&](::alloc::Vec<u8>& v) { return default_read_to_end(r, v, size_hint, loc); });
}

// --- Read -----------------------------------------------------------------------------

template <class Self>
class Read {
 public:
  Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return default_read_vectored(self(), bufs, loc);
  }
  Result<Unit> read_buf(BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) { return default_read_buf(self(), cursor, loc); }
  Result<usize> read_to_end(::alloc::Vec<u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
    return default_read_to_end(self(), buf, keel::None, loc);
  }
  // read_to_end into the string's bytes, then the UTF-8 check of the appended bytes.
  Result<usize> read_to_string(::alloc::String& buf, keel::panic::Caller loc = HESK_CALLER) {
    return append_to_string(buf, [&](::alloc::Vec<u8>& v) { return at::read_to_end(self(), loc, v); });
  }
  Result<Unit> read_exact(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) { return default_read_exact(self(), buf, loc); }
  Result<Unit> read_buf_exact(BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
    return default_read_buf_exact(self(), cursor, loc);
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// --- BufRead --------------------------------------------------------------------------

// Appends bytes up to and including `delim` (or to end of stream) and returns the count.
template <class B>
Result<usize> read_until(B& r, u8 delim, ::alloc::Vec<u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
  usize total = 0;
  for (;;) {
    Result<Bytes> avail = at::fill_buf(r, loc);
    if (avail.is_err()) {
      if (detail::is_interrupted(avail.error())) continue;
      return keel::Err(std::move(avail.error()));
    }
    Bytes bytes = avail.value();
    if (bytes.is_empty()) return keel::Ok(total);
    keel::Option<usize> hit = detail::find_byte(delim, bytes);
    if (hit) {
      usize used = *hit + 1;
      buf.extend_from_slice(bytes.to(used));
      r.consume(used);
      return keel::Ok(total + used);
    }
    buf.extend_from_slice(bytes);
    r.consume(bytes.len);
    total += bytes.len;
  }
}

// Skips bytes up to and including `delim` and returns the count skipped.
template <class B>
Result<usize> skip_until(B& r, u8 delim, keel::panic::Caller loc = HESK_CALLER) {
  usize total = 0;
  for (;;) {
    Result<Bytes> avail = at::fill_buf(r, loc);
    if (avail.is_err()) {
      if (detail::is_interrupted(avail.error())) continue;
      return keel::Err(std::move(avail.error()));
    }
    Bytes bytes = avail.value();
    if (bytes.is_empty()) return keel::Ok(total);
    keel::Option<usize> hit = detail::find_byte(delim, bytes);
    usize used = hit ? *hit + 1 : bytes.len;
    r.consume(used);
    total += used;
    if (hit) return keel::Ok(total);
  }
}

template <class B>
class Lines;
template <class B>
class Split;

namespace detail {
// One step of Lines over the reader `r`: None at end of stream, else the line without its
// "\n" or "\r\n", or the error.
template <class B>
keel::Option<Result<::alloc::String>> next_line(B& r, keel::panic::Caller loc);
}  // namespace detail

// A reader with an internal buffer. Self supplies `io::Result<Bytes> fill_buf()` (an empty
// result means end of stream) and `void consume(usize)`.
template <class Self>
class BufRead {
 public:
  Result<usize> read_until(u8 delim, ::alloc::Vec<u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
    return io::read_until(self(), delim, buf, loc);
  }
  Result<usize> skip_until(u8 delim, keel::panic::Caller loc = HESK_CALLER) { return io::skip_until(self(), delim, loc); }
  // The line with its line feed; 0 at end of stream, the string unchanged.
  Result<usize> read_line(::alloc::String& buf, keel::panic::Caller loc = HESK_CALLER) {
    return append_to_string(buf, [&](::alloc::Vec<u8>& v) { return io::read_until(self(), u8('\n'), v, loc); });
  }
  Result<bool> has_data_left(keel::panic::Caller loc = HESK_CALLER) {
    HESK_TRY_LET(Bytes b, at::fill_buf(self(), loc));
    return keel::Ok(!b.is_empty());
  }
  // The lines of the stream, without their "\n" or "\r\n", over a reference to this reader.
  Lines<Self&> lines() & { return Lines<Self&>(self()); }
  // The pieces of the stream between `delim` bytes, as bytes without the delimiter (any
  // bytes, UTF-8 or not): over a reference to this reader, or owning a reader handed over.
  Split<Self&> split(u8 delim) & { return Split<Self&>(self(), delim); }
  Split<Self> split(u8 delim) && { return Split<Self>(static_cast<Self&&>(self()), delim); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// Iterates over lines: next() gives None at end of stream, else the line or the error.
// B is a BufRead type or a reference to one.
template <class B>
class Lines {
 public:
  explicit Lines(B reader) : reader_(static_cast<B&&>(reader)) {}

  keel::Option<Result<::alloc::String>> next(keel::panic::Caller loc = HESK_CALLER) {
    return detail::next_line(reader_, loc);
  }

  B& get_mut() { return reader_; }

 private:
  B reader_;
};

template <class B>
keel::Option<Result<::alloc::String>> detail::next_line(B& r, keel::panic::Caller loc) {
  ::alloc::String line;
  Result<usize> res = at::read_line(r, loc, line);
  if (res.is_err()) return keel::Option<Result<::alloc::String>>(keel::Err(std::move(res.error())));
  if (res.value() == 0) return keel::None;
  usize n = line.len();
  if (n && line.as_str()[n - 1] == '\n') {
    --n;
    if (n && line.as_str()[n - 1] == '\r') --n;
    line.truncate(n);
  }
  return keel::Option<Result<::alloc::String>>(keel::Ok(std::move(line)));
}

// Iterates over the pieces between delimiter bytes: next() gives None at end of stream, else
// the piece (without its delimiter) or the error. A final piece without a delimiter counts;
// an empty stream has none. B is a BufRead type or a reference to one.
template <class B>
class Split {
 public:
  Split(B reader, u8 delim) : reader_(static_cast<B&&>(reader)), delim_(delim) {}

  keel::Option<Result<::alloc::Vec<u8>>> next(keel::panic::Caller loc = HESK_CALLER) {
    ::alloc::Vec<u8> piece;
    Result<usize> res = io::read_until(reader_, delim_, piece, loc);
    if (res.is_err()) return keel::Option<Result<::alloc::Vec<u8>>>(keel::Err(std::move(res.error())));
    if (res.value() == 0) return keel::None;
    if (piece.as_slice()[piece.len() - 1] == delim_) piece.truncate(piece.len() - 1);
    return keel::Option<Result<::alloc::Vec<u8>>>(keel::Ok(std::move(piece)));
  }

  B& get_mut() { return reader_; }

 private:
  B reader_;
  u8 delim_;
};

}  // namespace hesk::io
