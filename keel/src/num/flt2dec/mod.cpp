// Float to decimal: the exported entry points over the internal digit generation and assembly.
#include "keel/num/flt2dec.h"

#include "keel/src/num/flt2dec/assembly.h"

namespace keel::num::flt2dec {

using decoder::Decoded;
using decoder::SignedDecoded;
using fmt::Formatted;
using fmt::Part;

// Forwards each exported call with its arguments unchanged to the function of the same purpose in
// detail, so the digit and text logic stays there. The two digit calls try Grisu first and run
// Dragon only when Grisu cannot prove its digits.
DigitsExp format_shortest(const Decoded& d, Slice<u8> buf) { return detail::shortest(d, buf); }
// limit is the decimal position where digits stop. 1234.5 has exponent 4, so limit 0 keeps at most
// four digits; Grisu leaves that exact tie open and Dragon settles it on the even 1234. A zero
// mantissa or an empty buf panics in either generator.
DigitsExp format_exact(const Decoded& d, Slice<u8> buf, i16 limit) { return detail::exact(d, buf, limit); }
usize estimate_max_buf_len(i16 exp) { return detail::max_buf_len(exp); }

Slice<const Part> digits_to_dec_str(Slice<const u8> buf, i16 exp, usize frac_digits, Slice<Part> parts) {
  return detail::digits_to_dec_str(buf, exp, frac_digits, parts);
}
Slice<const Part> digits_to_exp_str(Slice<const u8> buf, i16 exp, usize min_ndigits, bool upper,
                                    Slice<Part> parts) {
  return detail::digits_to_exp_str(buf, exp, min_ndigits, upper, parts);
}
Formatted to_shortest_str(const SignedDecoded& v, Sign sign, usize frac_digits, Slice<u8> buf,
                          Slice<Part> parts) {
  return detail::to_shortest_str(v, sign, frac_digits, buf, parts);
}
Formatted to_shortest_exp_str(const SignedDecoded& v, Sign sign, bool upper, Slice<u8> buf, Slice<Part> parts) {
  return detail::to_shortest_exp_str(v, sign, upper, buf, parts);
}
Formatted to_exact_exp_str(const SignedDecoded& v, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                           Slice<Part> parts) {
  return detail::to_exact_exp_str(v, sign, ndigits, upper, buf, parts);
}
Formatted to_exact_fixed_str(const SignedDecoded& v, Sign sign, usize frac_digits, Slice<u8> buf,
                             Slice<Part> parts) {
  return detail::to_exact_fixed_str(v, sign, frac_digits, buf, parts);
}

}  // namespace keel::num::flt2dec
