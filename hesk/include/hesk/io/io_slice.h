// IoSlice / IoSliceMut: buffer descriptors with the C iovec layout, handed to readv/writev
// unchanged.
#pragma once

#include <sys/uio.h>

#include "keel/fmt/rt.h"
#include "keel/panic/location.h"
#include "keel/slice.h"

namespace hesk::io {

using keel::usize;

namespace io_slice {
[[noreturn]] HESK_EXPORT HESK_COLD void advance_past_end(const keel::panic::Location& loc);
[[noreturn]] HESK_EXPORT HESK_COLD void advance_slices_past_end(const keel::panic::Location& loc);
HESK_EXPORT keel::fmt::Result fmt_bytes_debug(keel::Bytes bytes, keel::fmt::Formatter& f);
}  // namespace io_slice

namespace detail {
// Removes the buffers that `n` covers completely and advances the first remaining one by the
// rest (`advance_list_by`). S is IoSlice or IoSliceMut.
template <class S>
inline void advance_list_by(keel::Slice<S>& bufs, usize n, const keel::panic::Location& loc) {
  usize remove = 0;
  usize left = n;
  while (remove < bufs.len && bufs.ptr[remove].len() <= left) {
    left -= bufs.ptr[remove].len();
    ++remove;
  }
  bufs = bufs.from(remove);
  if (bufs.len == 0) {
    if (left != 0) io_slice::advance_slices_past_end(loc);
  } else {
    bufs.ptr[0].advance(left, loc);
  }
}
}  // namespace detail

// A read-only buffer: { pointer, length } exactly as struct iovec.
class IoSlice {
 public:
  constexpr IoSlice() : base_(nullptr), len_(0) {}
  constexpr explicit IoSlice(keel::Bytes b) : base_(const_cast<keel::u8*>(b.ptr)), len_(b.len) {}

  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  constexpr keel::Bytes as_slice() const { return keel::Bytes(static_cast<const keel::u8*>(base_), len_); }

  // Drops the first n bytes; panics "advancing IoSlice beyond its length" when n > len.
  void advance(usize n, const keel::panic::Location& loc = HESK_CALLER) {
    if (n > len_) io_slice::advance_past_end(loc);
    base_ = static_cast<keel::u8*>(base_) + n;
    len_ -= n;
  }
  // Consumes n bytes from the front of a list; panics "advancing io slices beyond their
  // length" when n exceeds the total.
  static void advance_slices(keel::Slice<IoSlice>& bufs, usize n, const keel::panic::Location& loc = HESK_CALLER) {
    detail::advance_list_by(bufs, n, loc);
  }

  // The byte list, e.g. [1, 2, 3].
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return io_slice::fmt_bytes_debug(as_slice(), f); }

 private:
  void* base_;
  usize len_;
};

// A writable buffer: { pointer, length } exactly as struct iovec.
class IoSliceMut {
 public:
  constexpr IoSliceMut() : base_(nullptr), len_(0) {}
  constexpr explicit IoSliceMut(keel::BytesMut b) : base_(b.ptr), len_(b.len) {}

  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  constexpr keel::BytesMut as_mut_slice() const { return keel::BytesMut(static_cast<keel::u8*>(base_), len_); }
  constexpr keel::Bytes as_slice() const { return keel::Bytes(static_cast<const keel::u8*>(base_), len_); }

  void advance(usize n, const keel::panic::Location& loc = HESK_CALLER) {
    if (n > len_) io_slice::advance_past_end(loc);
    base_ = static_cast<keel::u8*>(base_) + n;
    len_ -= n;
  }
  static void advance_slices(keel::Slice<IoSliceMut>& bufs, usize n, const keel::panic::Location& loc = HESK_CALLER) {
    detail::advance_list_by(bufs, n, loc);
  }

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return io_slice::fmt_bytes_debug(as_slice(), f); }

 private:
  void* base_;
  usize len_;
};

static_assert(sizeof(IoSlice) == sizeof(struct iovec) && alignof(IoSlice) == alignof(struct iovec));
static_assert(sizeof(IoSliceMut) == sizeof(struct iovec) && alignof(IoSliceMut) == alignof(struct iovec));

}  // namespace hesk::io
