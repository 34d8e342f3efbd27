// Library-internal entry points of the digit generators (direct calls, no interposition).
#pragma once

#include "keel/num/flt2dec/decoder.h"
#include "keel/num/flt2dec/digits.h"
#include "keel/slice.h"
#include "keel/src/num/flt2dec/grisu_shortest.h"

namespace keel::num::flt2dec::detail {

// Grisu: false when the result cannot be proven (then Dragon decides).
HESK_HIDDEN bool grisu_shortest(const decoder::Decoded& d, Slice<u8> buf, DigitsExp& out);
HESK_HIDDEN bool grisu_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit, DigitsExp& out);
HESK_HIDDEN DigitsExp dragon_shortest(const decoder::Decoded& d, Slice<u8> buf);
HESK_HIDDEN DigitsExp dragon_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

inline DigitsExp shortest(const decoder::Decoded& d, Slice<u8> buf) {
  DigitsExp r;
  if (HESK_LIKELY(grisu_shortest(d, buf, r))) return r;
  return dragon_shortest(d, buf);
}

// The same with the Grisu path compiled into the caller (the hot renderers); Dragon stays
// out of line.
HESK_ALWAYS_INLINE DigitsExp shortest_inline(const decoder::Decoded& d, Slice<u8> buf) {
  DigitsExp r;
  if (HESK_LIKELY(strategy::grisu::detail::shortest_common(d, buf, r))) return r;
  return dragon_shortest(d, buf);
}

inline DigitsExp exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit) {
  DigitsExp r;
  if (HESK_LIKELY(grisu_exact(d, buf, limit, r))) return r;
  return dragon_exact(d, buf, limit);
}

}  // namespace keel::num::flt2dec::detail
