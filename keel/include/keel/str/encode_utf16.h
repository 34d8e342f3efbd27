// The UTF-16 code units of a text, one at a time (surrogate pairs for characters above U+FFFF).
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/str/iter.h"
#include "keel/iter.h"

namespace keel::str {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

class EncodeUtf16 {
 public:
  explicit EncodeUtf16(Str s) : chars_(s), extra_(0) {}

  Option<u16> next() {
    if (extra_) {
      u16 low = extra_;
      extra_ = 0;
      return low;
    }
    Option<u32> c = chars_.next();
    if (!c) return None;
    if (*c < 0x10000) return u16(*c);
    u32 v = *c - 0x10000;
    extra_ = u16(0xDC00 | (v & 0x3FF));
    return u16(0xD800 | (v >> 10));
  }

  // EncodeUtf16 { .. }
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  iter::Chars chars_;
  u16 extra_;  // the low surrogate still to come, or 0
};

inline EncodeUtf16 encode_utf16(Str s) { return EncodeUtf16(s); }

}  // namespace keel::str
