// The scanner of decimal float text: digits are gathered eight at a time with word arithmetic
// into a wrapping u64, and re-read when more than 19 significant digits were present.
#include "keel/num/dec2flt/parse.h"

#include "keel/src/num/dec2flt/scan.h"

namespace keel::num::dec2flt::parse {

Option<Number> parse_number(Slice<const u8> s) { return detail::scan_number(s); }

}  // namespace keel::num::dec2flt::parse
