// Small readers and writers: the endless Repeat, a reader over a byte span and a writer into
// an owned byte vector.
#pragma once

#include <string.h>

#include "alloc/vec.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"

namespace hesk::io {

// Reads the same byte for ever. Reading "to the end" can only exhaust memory, so those
// operations fail at once with OutOfMemory.
class Repeat : public Read<Repeat> {
 public:
  constexpr explicit Repeat(u8 byte) : byte_(byte) {}

  Result<usize> read(BytesMut buf) {
    if (buf.len) memset(buf.ptr, byte_, buf.len);
    return keel::Ok(buf.len);
  }
  Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs) {
    usize total = 0;
    for (const IoSliceMut& b : bufs) {
      if (b.len()) memset(b.as_mut_slice().ptr, byte_, b.len());
      total = __builtin_add_overflow(total, b.len(), &total) ? ~usize{0} : total;
    }
    return keel::Ok(total);
  }
  Result<Unit> read_buf(BorrowedCursor cursor) {
    usize n = cursor.capacity();
    if (n) memset(cursor.as_mut_ptr(), byte_, n);
    cursor.advance(n);
    return keel::Ok();
  }
  Result<Unit> read_exact(BytesMut buf) {
    (void)read(buf);
    return keel::Ok();
  }
  Result<Unit> read_buf_exact(BorrowedCursor cursor) { return read_buf(cursor); }
  Result<usize> read_to_end(::alloc::Vec<u8>&) { return keel::Err(Error::from_kind(ErrorKind::OutOfMemory)); }
  Result<usize> read_to_string(::alloc::String&) { return keel::Err(Error::from_kind(ErrorKind::OutOfMemory)); }

  // Repeat { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  u8 byte_;
};

constexpr Repeat repeat(u8 byte) { return Repeat(byte); }

// Reads from a byte span, advancing through it; also a BufRead whose buffer is the span.
class SliceReader : public Read<SliceReader>, public BufRead<SliceReader> {
 public:
  constexpr explicit SliceReader(Bytes bytes) : rest_(bytes) {}

  Result<usize> read(BytesMut buf) {
    usize n = buf.len < rest_.len ? buf.len : rest_.len;
    if (n == 1) buf.ptr[0] = rest_.ptr[0];
    else if (n) memcpy(buf.ptr, rest_.ptr, n);
    rest_ = rest_.from(n);
    return keel::Ok(n);
  }
  Result<Unit> read_buf(BorrowedCursor cursor) {
    usize n = cursor.capacity() < rest_.len ? cursor.capacity() : rest_.len;
    cursor.append(rest_.to(n));
    rest_ = rest_.from(n);
    return keel::Ok();
  }
  Result<usize> read_to_end(::alloc::Vec<u8>& buf) {
    if (buf.try_reserve(rest_.len).is_err()) return keel::Err(Error::from_kind(ErrorKind::OutOfMemory));
    buf.extend_from_slice(rest_);
    usize n = rest_.len;
    rest_ = rest_.from(n);
    return keel::Ok(n);
  }
  Result<Bytes> fill_buf() { return keel::Ok(rest_); }
  void consume(usize n) { rest_ = rest_.from(n < rest_.len ? n : rest_.len); }

  Bytes remaining() const { return rest_; }

 private:
  Bytes rest_;
};

// Writes into an owned byte vector; never fails.
class VecWriter : public Write<VecWriter> {
 public:
  VecWriter() = default;
  explicit VecWriter(::alloc::Vec<u8>&& v) : buf_(std::move(v)) {}

  Result<usize> write(Bytes b) {
    buf_.extend_from_slice(b);
    return keel::Ok(b.len);
  }
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs) {
    usize total = 0;
    for (const IoSlice& b : bufs) total += b.len();
    buf_.reserve(total);
    for (const IoSlice& b : bufs) buf_.extend_from_slice(b.as_slice());
    return keel::Ok(total);
  }
  Result<Unit> write_all(Bytes b) {
    buf_.extend_from_slice(b);
    return keel::Ok();
  }
  Result<Unit> write_fmt(const keel::fmt::Arguments& args) {
    write_fmt_to_vec(buf_, args);
    return keel::Ok();
  }
  Result<Unit> flush() { return keel::Ok(); }

  ::alloc::Vec<u8>& get_mut() { return buf_; }
  const ::alloc::Vec<u8>& get_ref() const { return buf_; }
  Bytes as_bytes() const { return buf_.as_slice(); }
  ::alloc::Vec<u8> into_inner() && { return std::move(buf_); }

 private:
  ::alloc::Vec<u8> buf_;
};

}  // namespace hesk::io
