// Decimal text to f32 / f64: sign, scan, then the exact fast path, Eisel-Lemire, or the big
// decimal fallback, whichever first gives a proven result.
#include "keel/num/dec2flt.h"

#include "keel/fmt/traits.h"

#include "keel/num/dec2flt/parse.h"
#include "keel/num/dec2flt/slow.h"
#include "keel/src/num/dec2flt/lemire_impl.h"
#include "keel/src/num/dec2flt/scan.h"

namespace keel::num::dec2flt {

namespace {

// Only the magnitude is converted: the sign is cut off first, and both the scanner and the
// fallback read the same unsigned slice. A sign with nothing after it is Invalid, not Empty.
template <class F>
keel::Result<F, ParseFloatError> dec2flt(Str text) {
  Slice<const u8> s = text.as_bytes();
  if (s.is_empty()) return Err(ParseFloatError{ParseFloatError::Kind::Empty});
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') s = s.from(1);
  if (s.is_empty()) return Err(ParseFloatError{ParseFloatError::Kind::Invalid});

  Option<Number> scanned = detail::scan_number(s);
  if (scanned.is_none()) {
    // The scanner also rejects text without digits, so inf and nan are tried only after it fails.
    // The sign is passed along because this return bypasses the negation at the end.
    if (Option<F> special = parse::parse_inf_nan<F>(s, negative)) return Ok(*special);
    return Err(ParseFloatError{ParseFloatError::Kind::Invalid});
  }
  Number num = *scanned;
  // The scanner leaves negative false, and the fast path returns its result directly, so the sign
  // must be set before that call.
  num.negative = negative;
  if (Option<F> fast = num.template try_fast_path<F>()) return Ok(*fast);

  BiasedFp fp = detail::lemire::compute_float<F>(num.exponent, num.mantissa);
  // With dropped digits the true mantissa lies between w and w + 1: both must agree.
  if (num.many_digits && fp.e >= 0 && fp != detail::lemire::compute_float<F>(num.exponent, num.mantissa + 1)) fp.e = -1;
  if (fp.e < 0) fp = slow::parse_long_mantissa<F>(s);
  F v = biased_fp_to_float<F>(fp);
  // Neither Eisel-Lemire nor the fallback sees the sign. Negating the finished float, rather than
  // subtracting it from zero, also turns a zero into -0.0.
  return Ok(negative ? -v : v);
}

}  // namespace

keel::Result<double, ParseFloatError> dec2flt_f64(Str s) { return dec2flt<double>(s); }
keel::Result<float, ParseFloatError> dec2flt_f32(Str s) { return dec2flt<float>(s); }

Str ParseFloatError::description() const {
  return kind == Kind::Empty ? Str("cannot parse float from empty string") : Str("invalid float literal");
}

keel::fmt::Result ParseFloatError::fmt_display(keel::fmt::Formatter& f) const { return f.pad(description()); }

namespace {
// The pointer is untyped, so it must point to a ParseFloatError::Kind; fmt_debug below pairs it
// with the address of its own kind field.
keel::fmt::Result kind_debug(const void* kind, keel::fmt::Formatter* f) {
  return f->write_str(*static_cast<const ParseFloatError::Kind*>(kind) == ParseFloatError::Kind::Empty ? Str("Empty")
                                                                                                      : Str("Invalid"));
}
}  // namespace

keel::fmt::Result ParseFloatError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("ParseFloatError", "kind", keel::fmt::DebugValue{&kind, kind_debug});
}

}  // namespace keel::num::dec2flt
