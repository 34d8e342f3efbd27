// Write: the writer interface, the whole-buffer loops and formatted writing through the
// adapter that keeps the writer's real error.
//
// A writer derives from Write<Self> and supplies `io::Result<usize> write(keel::Bytes)` and
// `io::Result<Unit> flush()`; it may replace any default by declaring a member of the same
// name.
#pragma once

#include <utility>

#include "alloc/vec.h"
#include "hesk/io/at.h"
#include "hesk/io/const_errors.h"
#include "hesk/io/error.h"
#include "hesk/io/io_slice.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"

namespace hesk::io {

using keel::Bytes;
using keel::Unit;

namespace detail {
// "a formatting trait implementation returned an error when the underlying stream did not"
[[noreturn]] HESK_EXPORT HESK_COLD void fmt_error_without_io_error(const keel::panic::Location& loc = HESK_CALLER);
}  // namespace detail

// Writes the first non-empty buffer.
template <class W>
Result<usize> default_write_vectored(W& w, keel::Slice<const IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
  for (const IoSlice& b : bufs)
    if (!b.is_empty()) return at::write(w, loc, b.as_slice());
  return at::write(w, loc, Bytes());
}

// Writes the whole span; a writer that accepts 0 bytes is "failed to write whole buffer".
template <class W>
Result<Unit> default_write_all(W& w, Bytes buf, keel::panic::Caller loc = HESK_CALLER) {
  while (!buf.is_empty()) {
    Result<usize> res = at::write(w, loc, buf);
    if (res.is_err()) {
      if (detail::is_interrupted(res.error())) continue;
      return keel::Err(std::move(res.error()));
    }
    usize n = res.value();
    if (n == 0) return keel::Err(detail::static_error(errors::WRITE_ALL_EOF));
    if (HESK_UNLIKELY(n > buf.len)) detail::write_count_out_of_range(n, buf.len, loc);
    buf = buf.from(n);
  }
  return keel::Ok();
}

// Writes every buffer of the list; the caller's descriptors are advanced as data goes out.
template <class W>
Result<Unit> default_write_all_vectored(W& w, keel::Slice<IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
  detail::advance_list_by(bufs, 0, loc);
  while (!bufs.is_empty()) {
    Result<usize> res = at::write_vectored(w, loc, keel::Slice<const IoSlice>(bufs));
    if (res.is_err()) {
      if (detail::is_interrupted(res.error())) continue;
      return keel::Err(std::move(res.error()));
    }
    usize n = res.value();
    if (n == 0) return keel::Err(detail::static_error(errors::WRITE_ALL_EOF));
    detail::advance_list_by(bufs, n, loc);
  }
  return keel::Ok();
}

namespace detail {

// The table of a text sink around its `write_str`. Fill characters arrive one at a time:
// ASCII goes straight through as one byte.
template <keel::fmt::Result (*WRITE_STR)(void*, const char*, usize)>
struct SinkVTable {
  static keel::fmt::Result write_char(void* self, keel::u32 c) {
    if (c < 0x80) {
      char b = char(c);
      return WRITE_STR(self, &b, 1);
    }
    return keel::fmt::default_write_char(self, &VTABLE, c);
  }
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a) { return keel::fmt::write(self, &VTABLE, a); }
  static constexpr keel::fmt::WriteVTable VTABLE{nullptr, sizeof(void*), alignof(void*), WRITE_STR, &write_char, &write_fmt};
};

// The text sink the format engine writes into: each piece goes to the writer's write_all;
// the first failure is kept so that the caller sees the writer's error, not the engine's.
template <class W>
struct Adapter {
  W* inner;
  keel::Option<Error> error;
  keel::panic::Caller loc;

  static keel::fmt::Result write_str(void* self, const char* p, usize n) {
    auto* a = static_cast<Adapter*>(self);
    Result<Unit> res = at::write_all(*a->inner, a->loc, Bytes(reinterpret_cast<const u8*>(p), n));
    if (HESK_LIKELY(res.is_ok())) return keel::fmt::OK;
    a->error.emplace(std::move(res.error()));
    return keel::fmt::ERR;
  }
  static constexpr const keel::fmt::WriteVTable& VTABLE = SinkVTable<&write_str>::VTABLE;
};

// Formatted text on its way to a writer that does not buffer: the pieces of one call collect
// here and reach the writer as one write_all when the text is short, so that a line on a
// socket is one packet (a piece sent on its own waits for the peer's delayed acknowledgement).
// Longer text goes out as it comes: what is collected, then each piece too large to collect.
// The first failure is kept, as in Adapter; what is collected when formatting stops early (a
// formatting function's own error, or a panic unwinding through it) is still written, so the
// writer sees the same bytes as with one write per piece.
inline constexpr usize FMT_GATHER_CAPACITY = 1024;

template <class W>
struct GatherAdapter {
  W* inner;
  keel::Option<Error> error;
  keel::panic::Caller loc;
  usize len = 0;
  u8 buf[FMT_GATHER_CAPACITY];

  GatherAdapter(W* w, keel::panic::Caller l) : inner(w), loc(l) {}
  GatherAdapter(const GatherAdapter&) = delete;
  GatherAdapter& operator=(const GatherAdapter&) = delete;
  ~GatherAdapter() noexcept(false) {
    if (len != 0) (void)drain();
  }

  // Writes what is collected; false when the writer failed (the error is kept).
  bool drain() {
    if (len == 0) return true;
    usize n = len;
    len = 0;
    return put(buf, n);
  }
  bool put(const u8* p, usize n) {
    Result<Unit> res = at::write_all(*inner, loc, Bytes(p, n));
    if (HESK_LIKELY(res.is_ok())) return true;
    error.emplace(std::move(res.error()));
    return false;
  }

  static keel::fmt::Result write_str(void* self, const char* p, usize n) {
    auto* a = static_cast<GatherAdapter*>(self);
    const u8* bytes = reinterpret_cast<const u8*>(p);
    if (n <= FMT_GATHER_CAPACITY - a->len) {
      __builtin_memcpy(a->buf + a->len, bytes, n);
      a->len += n;
      return keel::fmt::OK;
    }
    if (!a->drain()) return keel::fmt::ERR;
    if (n < FMT_GATHER_CAPACITY) {
      __builtin_memcpy(a->buf, bytes, n);
      a->len = n;
      return keel::fmt::OK;
    }
    return a->put(bytes, n) ? keel::fmt::OK : keel::fmt::ERR;
  }
  static constexpr const keel::fmt::WriteVTable& VTABLE = SinkVTable<&write_str>::VTABLE;
};

// A writer with a buffer of its own (BufWriter, LineWriter) declares
// `static constexpr bool BUFFERS_WRITES = true;` and takes the pieces one by one.
template <class W>
inline constexpr bool buffers_writes = requires { requires W::BUFFERS_WRITES; };

}  // namespace detail

// Formats `args` into the writer. The writer's own error comes back unchanged; an engine
// failure with no writer error is a panic (a formatting function that fails on its own).
template <class W>
Result<Unit> default_write_fmt(W& w, const keel::fmt::Arguments& args, keel::panic::Caller loc = HESK_CALLER) {
  if (keel::Option<keel::Str> text = args.as_str()) return at::write_all(w, loc, text->as_bytes());
  if constexpr (detail::buffers_writes<W>) {
    detail::Adapter<W> adapter{&w, keel::None, loc};
    if (keel::fmt::write(&adapter, &detail::Adapter<W>::VTABLE, &args).is_ok()) return keel::Ok();
    if (adapter.error.is_some()) return keel::Err(std::move(*adapter.error));
  } else {
    detail::GatherAdapter<W> adapter(&w, loc);
    bool formatted = keel::fmt::write(&adapter, &detail::GatherAdapter<W>::VTABLE, &args).is_ok();
    if (adapter.drain() && formatted) return keel::Ok();
    if (adapter.error.is_some()) return keel::Err(std::move(*adapter.error));
  }
  detail::fmt_error_without_io_error(loc);
}

template <class Self>
class Write {
 public:
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return default_write_vectored(self(), bufs, loc);
  }
  Result<Unit> write_all(Bytes buf, keel::panic::Caller loc = HESK_CALLER) { return default_write_all(self(), buf, loc); }
  Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return default_write_all_vectored(self(), bufs, loc);
  }
  Result<Unit> write_fmt(const keel::fmt::Arguments& args, keel::panic::Caller loc = HESK_CALLER) {
    return default_write_fmt(self(), args, loc);
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// Formatted writing into a byte vector: appends and never fails (a formatting function that
// fails on its own is the same panic as in default_write_fmt).
HESK_EXPORT void write_fmt_to_vec(::alloc::Vec<u8>& v, const keel::fmt::Arguments& args);

}  // namespace hesk::io
