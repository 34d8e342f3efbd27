// BufWriter: collects small writes in a fixed-capacity buffer in front of an inner writer.
// Generic over the inner writer; the rarely taken paths (write_cold, write_all_cold,
// flush_buf) stay out of line so the buffered fast path is a compare and a copy.
#pragma once

#include <string.h>

#include <utility>

#include "alloc/vec.h"
#include "hesk/io/stream_types.h"
#include "hesk/io/write.h"
#include "hesk/panic.h"
#include "keel/fmt/rt.h"

namespace hesk::io::buffered::bufwriter {

// The capacity when none is given.
inline constexpr usize DEFAULT_CAPACITY = 8192;

// What taking a BufWriter apart yields when its inner writer panicked mid-call: the bytes
// still buffered, of which it is unknown what reached the writer.
class WriterPanicked {
 public:
  explicit WriterPanicked(::alloc::Vec<u8>&& buf) : buf_(std::move(buf)) {}
  ::alloc::Vec<u8> into_inner() && { return std::move(buf_); }
  const ::alloc::Vec<u8>& buffer() const { return buf_; }

  // "BufWriter inner writer panicked, what data remains unwritten is not known"
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // WriterPanicked { buffer: <len>/<capacity> }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  ::alloc::Vec<u8> buf_;
};

template <class W>
class BufWriter;

// The error of into_inner: the flush failed; the writer comes back with the error.
template <class W>
class IntoInnerError {
 public:
  IntoInnerError(BufWriter<W>&& w, Error&& e) : writer_(std::move(w)), error_(std::move(e)) {}
  const Error& error() const { return error_; }
  Error into_error() && { return std::move(error_); }
  BufWriter<W> into_inner() && { return std::move(writer_); }

 private:
  BufWriter<W> writer_;
  Error error_;
};

// The paths of BufWriter that leave the buffer, over its parts: the inner writer, the buffer
// and the flag that is set while a call into the writer is in progress. Out of line, and for
// the library's own streams compiled once in the library.
namespace cold {
template <class W>
HESK_NOINLINE Result<Unit> flush_buf(W& inner, ::alloc::Vec<u8>& buf, bool& panicked, keel::panic::Caller loc);
template <class W>
HESK_NOINLINE HESK_COLD Result<usize> write(W& inner, ::alloc::Vec<u8>& buf, bool& panicked, Bytes span,
                                            keel::panic::Caller loc);
template <class W>
HESK_NOINLINE HESK_COLD Result<Unit> write_all(W& inner, ::alloc::Vec<u8>& buf, bool& panicked, Bytes span,
                                               keel::panic::Caller loc);

inline void append_unchecked(::alloc::Vec<u8>& buf, Bytes span) {
  if (span.len) memcpy(buf.data() + buf.len(), span.ptr, span.len);
  buf.set_len(buf.len() + span.len);
}
}  // namespace cold

template <class W>
class BufWriter : public Write<BufWriter<W>> {
 public:
  // Formatted writing hands each piece to the buffer as it comes (see default_write_fmt).
  static constexpr bool BUFFERS_WRITES = true;

  explicit BufWriter(W inner) : BufWriter(DEFAULT_CAPACITY, std::move(inner)) {}
  BufWriter(usize capacity, W inner)
      : buf_(::alloc::Vec<u8>::with_capacity(capacity)), panicked_(false), inner_(std::move(inner)) {}
  BufWriter(BufWriter&& o) noexcept : buf_(std::move(o.buf_)), panicked_(o.panicked_), inner_(std::move(o.inner_)) {}
  // The replaced writer is flushed as if destroyed.
  BufWriter& operator=(BufWriter&& o) noexcept(false) {
    if (this != &o) {
      if (!panicked_) panic::run_in_drop([this] { (void)flush_buf(); });
      buf_ = std::move(o.buf_);
      panicked_ = o.panicked_;
      inner_ = std::move(o.inner_);
    }
    return *this;
  }
  // Flushes what is buffered, ignoring errors, unless the inner writer panicked mid-call. A
  // panic of the inner writer unwinds out of the destructor (it aborts only when this thread
  // is already unwinding).
  ~BufWriter() noexcept(false) {
    if (!panicked_) panic::run_in_drop([this] { (void)flush_buf(); });
  }

  W& get_mut() { return inner_; }
  const W& get_ref() const { return inner_; }
  Bytes buffer() const { return buf_.as_slice(); }
  usize capacity() const { return buf_.capacity(); }
  usize spare_capacity() const { return buf_.capacity() - buf_.len(); }
  bool panicked() const { return panicked_; }

  Result<usize> write(Bytes span, keel::panic::Caller loc = HESK_CALLER) {
    if (HESK_LIKELY(span.len < spare_capacity())) {
      append_unchecked(span);
      return keel::Ok(span.len);
    }
    return write_cold(span, loc);
  }

  Result<Unit> write_all(Bytes span, keel::panic::Caller loc = HESK_CALLER) {
    if (HESK_LIKELY(span.len < spare_capacity())) {
      append_unchecked(span);
      return keel::Ok();
    }
    return write_all_cold(span, loc);
  }

  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    usize total = 0;
    for (const IoSlice& b : bufs) total = __builtin_add_overflow(total, b.len(), &total) ? ~usize{0} : total;
    if (total > spare_capacity()) HESK_TRY_STMT(flush_buf(loc));
    if (total >= capacity()) {
      panicked_ = true;
      Result<usize> r = at::write_vectored(inner_, loc, bufs);
      panicked_ = false;
      return r;
    }
    for (const IoSlice& b : bufs) append_unchecked(b.as_slice());
    return keel::Ok(total);
  }

  Result<Unit> flush(keel::panic::Caller loc = HESK_CALLER) {
    HESK_TRY_STMT(flush_buf(loc));
    return at::flush(inner_, loc);
  }

  Result<usize> write_cold(Bytes span, keel::panic::Caller loc = HESK_CALLER) {
    return cold::write(inner_, buf_, panicked_, span, loc);
  }
  Result<Unit> write_all_cold(Bytes span, keel::panic::Caller loc = HESK_CALLER) {
    return cold::write_all(inner_, buf_, panicked_, span, loc);
  }

  // Writes out the buffer. Interrupted is retried; a writer that takes 0 bytes is "failed to
  // write the buffered data". Whatever the outcome (a panic of the inner writer included),
  // the bytes that were written are removed and the rest stays for the next attempt.
  Result<Unit> flush_buf(keel::panic::Caller loc = HESK_CALLER) {
    return cold::flush_buf(inner_, buf_, panicked_, loc);
  }

  // Copies as much of `span` as fits into the spare capacity; returns the count copied.
  usize write_to_buf(Bytes span) {
    usize n = span.len < spare_capacity() ? span.len : spare_capacity();
    append_unchecked(Bytes(span.ptr, n));
    return n;
  }

  // The inner writer and either the buffered bytes or WriterPanicked.
  struct Parts {
    W inner;
    keel::Result<::alloc::Vec<u8>, WriterPanicked> buffered;
  };
  Parts into_parts() && {
    ::alloc::Vec<u8> buf = std::move(buf_);
    bool was_panicked = panicked_;
    panicked_ = true;  // this shell must not flush
    if (was_panicked) return Parts{std::move(inner_), keel::Err(WriterPanicked(std::move(buf)))};
    return Parts{std::move(inner_), keel::Ok(std::move(buf))};
  }

  // Flushes, then returns the inner writer; on a failed flush the writer comes back with the
  // error.
  keel::Result<W, IntoInnerError<W>> into_inner(keel::panic::Caller loc = HESK_CALLER) && {
    Result<Unit> r = flush_buf(loc);
    if (r.is_err()) return keel::Err(IntoInnerError<W>(std::move(*this), std::move(r.error())));
    panicked_ = true;  // nothing left to flush from the moved-from shell
    return keel::Ok(std::move(inner_));
  }

 private:
  void append_unchecked(Bytes span) { cold::append_unchecked(buf_, span); }

  ::alloc::Vec<u8> buf_;  // capacity fixed at construction; never grows
  bool panicked_;       // true only while a call into the inner writer is in progress
  W inner_;
};

namespace cold {

template <class W>
Result<Unit> flush_buf(W& inner, ::alloc::Vec<u8>& buf, bool& panicked, keel::panic::Caller loc) {
  struct Drain {
    ::alloc::Vec<u8>* buf;
    usize written;
    ~Drain() {
      if (written == 0) return;
      usize rest = buf->len() - written;
      if (rest) memmove(buf->data(), buf->data() + written, rest);
      buf->set_len(rest);
    }
  } drain{&buf, 0};
  while (drain.written < buf.len()) {
    usize left = buf.len() - drain.written;
    panicked = true;
    Result<usize> r = at::write(inner, loc, Bytes(buf.data() + drain.written, left));
    panicked = false;
    if (r.is_err()) {
      if (detail::is_interrupted(r.error())) continue;
      return keel::Err(std::move(r.error()));
    }
    usize n = r.value();
    if (n == 0) return keel::Err(detail::static_error(errors::WRITE_BUFFERED_ZERO));
    if (HESK_UNLIKELY(n > left)) detail::read_count_out_of_range(drain.written + n, buf.len(), loc);
    drain.written += n;
  }
  return keel::Ok();
}

template <class W>
Result<usize> write(W& inner, ::alloc::Vec<u8>& buf, bool& panicked, Bytes span, keel::panic::Caller loc) {
  if (span.len > buf.capacity() - buf.len()) HESK_TRY_STMT(flush_buf(inner, buf, panicked, loc));
  if (span.len < buf.capacity()) {
    append_unchecked(buf, span);
    return keel::Ok(span.len);
  }
  panicked = true;
  Result<usize> r = at::write(inner, loc, span);
  panicked = false;
  return r;
}

template <class W>
Result<Unit> write_all(W& inner, ::alloc::Vec<u8>& buf, bool& panicked, Bytes span, keel::panic::Caller loc) {
  if (span.len > buf.capacity() - buf.len()) HESK_TRY_STMT(flush_buf(inner, buf, panicked, loc));
  if (span.len < buf.capacity()) {
    append_unchecked(buf, span);
    return keel::Ok();
  }
  panicked = true;
  Result<Unit> r = at::write_all(inner, loc, span);
  panicked = false;
  return r;
}

}  // namespace cold

}  // namespace hesk::io::buffered::bufwriter

namespace hesk::io {
using buffered::bufwriter::BufWriter;
using buffered::bufwriter::IntoInnerError;
using buffered::bufwriter::WriterPanicked;
}  // namespace hesk::io

// The buffered writers over the library's own streams are compiled once, in the library.

namespace hesk::io::buffered::bufwriter::cold {
extern template HESK_EXPORT Result<Unit> flush_buf(net::TcpStream&, ::alloc::Vec<u8>&, bool&, keel::panic::Caller);
extern template HESK_EXPORT Result<usize> write(net::TcpStream&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> write_all(net::TcpStream&, ::alloc::Vec<u8>&, bool&, Bytes,
                                                   keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> flush_buf(fs::File&, ::alloc::Vec<u8>&, bool&, keel::panic::Caller);
extern template HESK_EXPORT Result<usize> write(fs::File&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> write_all(fs::File&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> flush_buf(process::ChildStdin&, ::alloc::Vec<u8>&, bool&, keel::panic::Caller);
extern template HESK_EXPORT Result<usize> write(process::ChildStdin&, ::alloc::Vec<u8>&, bool&, Bytes,
                                                keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> write_all(process::ChildStdin&, ::alloc::Vec<u8>&, bool&, Bytes,
                                                   keel::panic::Caller);
}  // namespace hesk::io::buffered::bufwriter::cold

namespace hesk::io {
extern template HESK_EXPORT Result<Unit> default_write_fmt(BufWriter<net::TcpStream>&, const keel::fmt::Arguments&,
                                                        keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> default_write_fmt(BufWriter<fs::File>&, const keel::fmt::Arguments&,
                                                        keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> default_write_fmt(BufWriter<process::ChildStdin>&, const keel::fmt::Arguments&,
                                                        keel::panic::Caller);
}  // namespace hesk::io
