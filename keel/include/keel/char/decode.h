// Decoding UTF-16 code units into characters, reporting each unpaired surrogate.
#pragma once

#include "keel/char/error.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/iter.h"

namespace keel::char_ {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

constexpr bool is_high_surrogate(u32 u) { return u - 0xD800 < 0x400; }
constexpr bool is_low_surrogate(u32 u) { return u - 0xDC00 < 0x400; }
constexpr bool is_surrogate(u32 u) { return u - 0xD800 < 0x800; }
constexpr u32 combine_surrogates(u32 high, u32 low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Yields each character, or the error for each unpaired surrogate. A high surrogate followed
// by anything but a low one is an error, and the unit after it is decoded on its own.
class DecodeUtf16 {
 public:
  constexpr explicit DecodeUtf16(Slice<const u16> units) : p_(units.ptr), end_(units.ptr + units.len) {}

  constexpr Option<Result<u32, DecodeUtf16Error>> next() {
    u32 u;
    if (has_buf_) {
      has_buf_ = false;
      u = buf_;
    } else if (p_ != end_) {
      u = *p_++;
    } else {
      return None;
    }
    if (!is_surrogate(u)) return Result<u32, DecodeUtf16Error>(Ok(u32(u)));
    if (!is_high_surrogate(u) || p_ == end_) return Result<u32, DecodeUtf16Error>(Err(DecodeUtf16Error{u16(u)}));
    const u32 low = *p_++;
    if (!is_low_surrogate(low)) {
      buf_ = u16(low);
      has_buf_ = true;
      return Result<u32, DecodeUtf16Error>(Err(DecodeUtf16Error{u16(u)}));
    }
    return Result<u32, DecodeUtf16Error>(Ok(combine_surrogates(u, low)));
  }

 private:
  const u16* p_;
  const u16* end_;
  u16 buf_ = 0;
  bool has_buf_ = false;
};

constexpr DecodeUtf16 decode_utf16(Slice<const u16> units) { return DecodeUtf16(units); }

}  // namespace keel::char_
