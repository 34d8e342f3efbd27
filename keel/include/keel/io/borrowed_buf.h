// keel::io::borrowed_buf: a caller-owned byte region with a filled prefix inside an
// initialised prefix, and the cursor through which readers append to it.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/slice.h"

namespace keel::io::borrowed_buf {

class BorrowedCursor;

// Invariant: filled <= init <= capacity. Bytes [0, filled) hold data; bytes [0, init) are
// initialised, so a reader may be handed them as an ordinary span without zeroing.
class BorrowedBuf {
 public:
  // A region whose every byte is already initialised.
  constexpr explicit BorrowedBuf(BytesMut region) : buf_(region.ptr), capacity_(region.len), filled_(0), init_(region.len) {}
  // A region of which nothing is known to be initialised.
  static constexpr BorrowedBuf uninit(u8* ptr, usize capacity) { return BorrowedBuf(ptr, capacity, 0); }

  constexpr usize capacity() const { return capacity_; }
  constexpr usize len() const { return filled_; }
  constexpr usize init_len() const { return init_; }
  constexpr Bytes filled() const { return Bytes(buf_, filled_); }
  constexpr BytesMut filled_mut() { return BytesMut(buf_, filled_); }
  constexpr u8* data() const { return buf_; }
  inline BorrowedCursor unfilled();

  // Forgets the data; the initialised prefix stays known.
  constexpr void clear() { filled_ = 0; }
  // Records that the first n bytes are initialised (never lowers the mark). n <= capacity.
  constexpr void set_init(usize n) {
    if (n > init_) init_ = n;
  }

  // BorrowedBuf { init: .., filled: .., capacity: .. }
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  friend class BorrowedCursor;
  constexpr BorrowedBuf(u8* ptr, usize cap, usize init) : buf_(ptr), capacity_(cap), filled_(0), init_(init) {}
  u8* buf_;
  usize capacity_;
  usize filled_;
  usize init_;
};

// A writable view of the unfilled part of one BorrowedBuf. Copies share the buffer and the
// start, so a callee given a copy advances the caller's view too.
class BorrowedCursor {
 public:
  constexpr explicit BorrowedCursor(BorrowedBuf& buf) : buf_(&buf), start_(buf.filled_) {}

  // Bytes that can still be appended.
  constexpr usize capacity() const { return buf_->capacity_ - buf_->filled_; }
  // Bytes appended since this cursor was made.
  constexpr usize written() const { return buf_->filled_ - start_; }
  // The unfilled region, initialised or not; a reader writes here, then calls advance.
  constexpr u8* as_mut_ptr() const { return buf_->buf_ + buf_->filled_; }
  // The unfilled bytes already known to be initialised.
  constexpr BytesMut init_mut() const { return BytesMut(buf_->buf_ + buf_->filled_, buf_->init_ - buf_->filled_); }
  // Zeroes the uninitialised rest and returns the whole unfilled part as an ordinary span.
  BytesMut ensure_init() const {
    if (buf_->init_ < buf_->capacity_) {
      __builtin_memset(buf_->buf_ + buf_->init_, 0, buf_->capacity_ - buf_->init_);
      buf_->init_ = buf_->capacity_;
    }
    return BytesMut(buf_->buf_ + buf_->filled_, capacity());
  }
  // Records that the first n unfilled bytes are initialised.
  constexpr void set_init(usize n) const { buf_->set_init(buf_->filled_ + n); }
  // Marks n more bytes as filled (the caller has written them); n <= capacity().
  constexpr void advance(usize n) const {
    buf_->filled_ += n;
    if (buf_->filled_ > buf_->init_) buf_->init_ = buf_->filled_;
  }
  // Copies `bytes` in; bytes.len <= capacity().
  void append(Bytes bytes) const {
    if (bytes.len) __builtin_memcpy(as_mut_ptr(), bytes.ptr, bytes.len);
    advance(bytes.len);
  }
  // The Write behaviour of a cursor: copies what fits and returns the count; never fails.
  usize write(Bytes bytes) const {
    usize n = bytes.len < capacity() ? bytes.len : capacity();
    append(Bytes(bytes.ptr, n));
    return n;
  }
  constexpr BorrowedBuf& buf() const { return *buf_; }

 private:
  BorrowedBuf* buf_;
  usize start_;
};

inline BorrowedCursor BorrowedBuf::unfilled() { return BorrowedCursor(*this); }

}  // namespace keel::io::borrowed_buf

namespace keel::io {
using borrowed_buf::BorrowedBuf;
using borrowed_buf::BorrowedCursor;
}  // namespace keel::io
