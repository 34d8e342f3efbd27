// BufReader: reads ahead from an inner reader in large chunks. Generic over the inner reader,
// so compiled programs instantiate it over their own readers.
#pragma once

#include <string.h>

#include <utility>

#include "alloc/alloc.h"
#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/io/read.h"
#include "hesk/io/stream_types.h"

namespace hesk::io::buffered::bufreader {

namespace buffer {

// The read-ahead storage. Invariant: pos <= filled <= initialized <= capacity; the buffered
// data is [pos, filled); [0, initialized) has been written at some point, so later reads
// may be handed it without zeroing.
class Buffer {
 public:
  // Aborts through the allocation-failure path when the storage cannot be allocated.
  static Buffer with_capacity(usize capacity) {
    u8* p = allocate(capacity);
    if (p == nullptr) ::alloc::alloc::handle_alloc_error({capacity, 1});
    return Buffer(p, capacity);
  }
  // Reports a failed allocation as "failed to allocate read buffer" (OutOfMemory).
  static Result<Buffer> try_with_capacity(usize capacity) {
    u8* p = allocate(capacity);
    if (p == nullptr) return keel::Err(detail::static_error(errors::READ_BUFFER_ALLOC));
    return keel::Ok(Buffer(p, capacity));
  }
  Buffer(Buffer&& o) noexcept
      : buf_(o.buf_), capacity_(o.capacity_), pos_(o.pos_), filled_(o.filled_), initialized_(o.initialized_) {
    o.buf_ = nullptr;
    o.capacity_ = o.pos_ = o.filled_ = o.initialized_ = 0;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      release();
      buf_ = o.buf_;
      capacity_ = o.capacity_;
      pos_ = o.pos_;
      filled_ = o.filled_;
      initialized_ = o.initialized_;
      o.buf_ = nullptr;
      o.capacity_ = o.pos_ = o.filled_ = o.initialized_ = 0;
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(); }

  Bytes buffer() const { return Bytes(buf_ + pos_, filled_ - pos_); }
  usize capacity() const { return capacity_; }
  usize pos() const { return pos_; }
  usize filled() const { return filled_; }
  usize initialized() const { return initialized_; }
  bool is_empty() const { return pos_ >= filled_; }

  void discard_buffer() { pos_ = filled_ = 0; }
  void consume(usize n) { pos_ = pos_ + n < filled_ ? pos_ + n : filled_; }
  // Hands the next n buffered bytes to `visit` and consumes them, if that many are buffered.
  template <class F>
  bool consume_with(usize n, F&& visit) {
    if (filled_ - pos_ < n) return false;
    visit(Bytes(buf_ + pos_, n));
    pos_ += n;
    return true;
  }
  // Moves the buffered bytes to the start of the storage.
  void backshift() {
    if (pos_ == 0) return;
    if (filled_ > pos_) memmove(buf_, buf_ + pos_, filled_ - pos_);
    filled_ -= pos_;
    initialized_ -= pos_;
    pos_ = 0;
  }

  // When nothing is buffered, reads once from `reader` into the whole storage through its
  // cursor read; a failure discards the buffer and is returned.
  template <class R>
  Result<Bytes> fill_buf(R& reader, keel::panic::Caller loc = HESK_CALLER) {
    if (pos_ >= filled_) {
      BorrowedBuf bb = BorrowedBuf::uninit(buf_, capacity_);
      bb.set_init(initialized_);
      Result<Unit> res = at::read_buf(reader, loc, bb.unfilled());
      if (res.is_err()) {
        pos_ = filled_ = 0;
        return keel::Err(std::move(res.error()));
      }
      pos_ = 0;
      filled_ = bb.len();
      initialized_ = bb.init_len();
    }
    return keel::Ok(buffer());
  }

 private:
  Buffer(u8* p, usize capacity) : buf_(p), capacity_(capacity), pos_(0), filled_(0), initialized_(0) {}
  static u8* allocate(usize capacity) {
    if (capacity == 0) return reinterpret_cast<u8*>(usize(1));  // never dereferenced
    return static_cast<u8*>(__vorn_alloc(capacity, 1));
  }
  void release() {
    if (buf_ != nullptr && capacity_ != 0) __vorn_dealloc(buf_, capacity_, 1);
    buf_ = nullptr;
  }

  u8* buf_;
  usize capacity_;
  usize pos_;
  usize filled_;
  usize initialized_;
};

}  // namespace buffer

template <class R>
class BufReader : public Read<BufReader<R>>, public BufRead<BufReader<R>> {
 public:
  explicit BufReader(R inner) : BufReader(DEFAULT_BUF_SIZE, std::move(inner)) {}
  BufReader(usize capacity, R inner) : inner_(std::move(inner)), buf_(buffer::Buffer::with_capacity(capacity)) {}
  // The fallible form: "failed to allocate read buffer" instead of aborting.
  static Result<BufReader> try_with_capacity(usize capacity, R inner) {
    HESK_TRY_LET(buffer::Buffer b, buffer::Buffer::try_with_capacity(capacity));
    return keel::Ok(BufReader(std::move(inner), std::move(b)));
  }
  BufReader(BufReader&&) noexcept = default;
  BufReader& operator=(BufReader&&) noexcept = default;

  R& get_mut() { return inner_; }
  const R& get_ref() const { return inner_; }
  // The inner reader; buffered data is lost.
  R into_inner() && { return std::move(inner_); }
  Bytes buffer() const { return buf_.buffer(); }
  usize capacity() const { return buf_.capacity(); }
  void discard_buffer() { buf_.discard_buffer(); }
  buffer::Buffer& raw_buffer() { return buf_; }

  Result<Bytes> fill_buf(keel::panic::Caller loc = HESK_CALLER) { return buf_.fill_buf(inner_, loc); }
  void consume(usize n) { buf_.consume(n); }

  Result<usize> read(BytesMut out, keel::panic::Caller loc = HESK_CALLER) {
    // A read at least as large as the storage bypasses it when nothing is buffered.
    if (buf_.is_empty() && out.len >= buf_.capacity()) {
      buf_.discard_buffer();
      return at::read(inner_, loc, out);
    }
    HESK_TRY_LET(Bytes avail, fill_buf(loc));
    usize n = out.len < avail.len ? out.len : avail.len;
    if (n == 1) out.ptr[0] = avail.ptr[0];
    else if (n) memcpy(out.ptr, avail.ptr, n);
    consume(n);
    return keel::Ok(n);
  }

  Result<Unit> read_buf(BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
    if (buf_.is_empty() && cursor.capacity() >= buf_.capacity()) {
      buf_.discard_buffer();
      return at::read_buf(inner_, loc, cursor);
    }
    HESK_TRY_LET(Bytes avail, fill_buf(loc));
    usize n = cursor.capacity() < avail.len ? cursor.capacity() : avail.len;
    cursor.append(avail.to(n));
    consume(n);
    return keel::Ok();
  }

  Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) {
    usize total = 0;
    for (const IoSliceMut& b : bufs) total = __builtin_add_overflow(total, b.len(), &total) ? ~usize{0} : total;
    if (buf_.is_empty() && total >= buf_.capacity()) {
      buf_.discard_buffer();
      return at::read_vectored(inner_, loc, bufs);
    }
    HESK_TRY_LET(Bytes avail, fill_buf(loc));
    usize copied = 0;
    for (const IoSliceMut& b : bufs) {
      if (copied == avail.len) break;
      usize left = avail.len - copied;
      usize n = b.len() < left ? b.len() : left;
      if (n) memcpy(b.as_mut_slice().ptr, avail.ptr + copied, n);
      copied += n;
    }
    consume(copied);
    return keel::Ok(copied);
  }

  Result<Unit> read_exact(BytesMut out, keel::panic::Caller loc = HESK_CALLER) {
    if (buf_.consume_with(out.len, [&](Bytes b) {
          if (b.len) memcpy(out.ptr, b.ptr, b.len);
        }))
      return keel::Ok();
    return default_read_exact(*this, out, loc);
  }

  Result<Unit> read_buf_exact(BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
    if (buf_.consume_with(cursor.capacity(), [&](Bytes b) { cursor.append(b); })) return keel::Ok();
    return default_read_buf_exact(*this, cursor, loc);
  }

  // The buffered bytes first, then the inner reader's read_to_end for the rest.
  Result<usize> read_to_end(::alloc::Vec<u8>& out, keel::panic::Caller loc = HESK_CALLER) {
    Bytes avail = buf_.buffer();
    if (out.try_reserve(avail.len).is_err()) return keel::Err(Error::from_kind(ErrorKind::OutOfMemory));
    out.extend_from_slice(avail);
    usize n = avail.len;
    buf_.discard_buffer();
    HESK_TRY_LET(usize rest, at::read_to_end(inner_, loc, out));
    return keel::Ok(n + rest);
  }

  // Appends only validated text. When the string already holds data everything is read into
  // a separate vector first, so that a failure appends nothing.
  Result<usize> read_to_string(::alloc::String& s, keel::panic::Caller loc = HESK_CALLER) {
    if (s.is_empty()) return append_to_string(s, [&](::alloc::Vec<u8>& v) { return read_to_end(v, loc); });
    ::alloc::Vec<u8> bytes;
    HESK_TRY_STMT(read_to_end(bytes, loc));
    if (!detail::is_valid_utf8(bytes.as_slice())) return keel::Err(detail::static_error(errors::INVALID_UTF8));
    s.as_mut_vec().extend_from_slice(bytes.as_slice());
    return keel::Ok(bytes.len());
  }

 private:
  BufReader(R&& inner, buffer::Buffer&& b) : inner_(std::move(inner)), buf_(std::move(b)) {}
  R inner_;
  buffer::Buffer buf_;
};

}  // namespace hesk::io::buffered::bufreader

namespace hesk::io {
using buffered::bufreader::BufReader;
}  // namespace hesk::io

// The line reading of buffered readers over the library's own streams is compiled once, in the
// library.

namespace hesk::io {
extern template HESK_EXPORT Result<usize> read_until(BufReader<net::TcpStream>&, u8, ::alloc::Vec<u8>&,
                                                 keel::panic::Caller);
extern template HESK_EXPORT keel::Option<Result<::alloc::String>> detail::next_line(BufReader<net::TcpStream>&,
                                                                                   keel::panic::Caller);
extern template HESK_EXPORT Result<usize> read_until(BufReader<fs::File>&, u8, ::alloc::Vec<u8>&,
                                                 keel::panic::Caller);
extern template HESK_EXPORT keel::Option<Result<::alloc::String>> detail::next_line(BufReader<fs::File>&,
                                                                                   keel::panic::Caller);
extern template HESK_EXPORT Result<usize> read_until(BufReader<process::ChildStdout>&, u8, ::alloc::Vec<u8>&,
                                                 keel::panic::Caller);
extern template HESK_EXPORT keel::Option<Result<::alloc::String>> detail::next_line(BufReader<process::ChildStdout>&,
                                                                                   keel::panic::Caller);
}  // namespace hesk::io
