// The scanner of decimal float text and the special values.
#pragma once

#include "keel/num/dec2flt/number.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace keel::num::dec2flt::parse {

// digits* ['.' digits*] [('e'|'E') ['+'|'-'] digits+] with at least one mantissa digit,
// covering the whole text; nothing for anything else.
HESK_EXPORT Option<Number> parse_number(Slice<const u8> s);

// 'inf', 'infinity' or 'nan' in any case, with the sign applied.
template <class F>
Option<F> parse_inf_nan(Slice<const u8> s, bool negative) {
  auto eq = [&](const char* word, usize n) {
    if (s.len != n) return false;
    for (usize i = 0; i < n; ++i)
      if ((s[i] | 0x20) != u8(word[i])) return false;
    return true;
  };
  using R = RawFloat<F>;
  typename R::Bits bits;
  if (eq("nan", 3)) bits = R::NAN_BITS;
  else if (eq("inf", 3) || eq("infinity", 8)) bits = R::INFINITY_BITS;
  else return None;
  F v = R::from_bits(bits);
  return negative ? -v : v;
}

}  // namespace keel::num::dec2flt::parse
