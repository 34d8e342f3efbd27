// libFuzzer target (fuzz-layers: keel): float formatting of f64 and f32 bit patterns: the
// shortest display and exponent forms against std::to_chars, the precision forms (0..40)
// against snprintf, and the debug form against its rule over the shortest forms.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "keel/fmt/float.h"
#include "keel/panic/panic_info.h"

void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

// "d.ddde+XX" -> "d.dddeXX" with no '+' and no leading zeros in the exponent.
std::string c_exponent(std::string s, bool upper) {
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string ex = s.substr(e + 2);
  ex.erase(0, std::min(ex.find_first_not_of('0'), ex.size() - 1));
  return s.substr(0, e) + (upper ? "E" : "e") + (s[e + 1] == '-' ? "-" : "") + ex;
}

// The shortest digits of "-d.ddde+XX" in plain notation. (to_chars' own fixed form is not
// the oracle: for large values it prints the exact integer, which is as short.)
std::string fixed_from_scientific(const std::string& s) {
  size_t e = s.find('e');
  std::string sign = s[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i)
    if (s[i] != '.') digits += s[i];
  int k = atoi(s.c_str() + e + 1) + 1;  // value = 0.digits x 10^k
  const int n = int(digits.size());
  if (digits == "0") return sign + "0";
  if (k <= 0) return sign + "0." + std::string(-k, '0') + digits;
  if (k < n) return sign + digits.substr(0, k) + "." + digits.substr(k);
  return sign + digits + std::string(k - n, '0');
}

std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

template <class T>
void check(T v, unsigned prec, bool width) {
  using Fn = keel::fmt::Result (*)(T, keel::fmt::Formatter&);
  constexpr bool F64 = sizeof(T) == 8;
  const Fn display = F64 ? Fn(&keel::fmt::float_display_f64) : Fn(&keel::fmt::float_display_f32);
  const Fn lower = F64 ? Fn(&keel::fmt::float_lower_exp_f64) : Fn(&keel::fmt::float_lower_exp_f32);
  const Fn upper = F64 ? Fn(&keel::fmt::float_upper_exp_f64) : Fn(&keel::fmt::float_upper_exp_f32);
  const Fn debug = F64 ? Fn(&keel::fmt::float_debug_f64) : Fn(&keel::fmt::float_debug_f32);
  // A width of 1 never pads but writes piece by piece instead of the direct text.
  const int w = width ? 1 : -1;
  auto call = [&](Fn fn, int p) { return fuzz::render([&](keel::fmt::Formatter& f) { return fn(v, f); }, p, w); };

  char buf[2048], in[64];
  snprintf(in, sizeof in, "%a (%s)", double(v), F64 ? "f64" : "f32");
  const bool finite = std::isfinite(v);

  std::string want_fixed, want_sci;
  if (finite) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    want_sci = c_exponent(std::string(buf, r.ptr), false);
    want_fixed = fixed_from_scientific(std::string(buf, r.ptr));
  } else {
    want_fixed = want_sci = special(v);
  }
  std::string got = call(display, -1);
  if (got != want_fixed) fuzz::fail("display", in, got, want_fixed);
  got = call(lower, -1);
  if (got != want_sci) fuzz::fail("lower exp", in, got, want_sci);
  std::string want_upper = want_sci;
  if (finite)
    for (char& c : want_upper) c = c == 'e' ? 'E' : c;
  got = call(upper, -1);
  if (got != want_upper) fuzz::fail("upper exp", in, got, want_upper);

  const T mag = std::fabs(v);
  std::string want_debug;
  if (!std::isnan(v) && ((v != 0 && mag < T(1e-4)) || mag >= T(1e16))) {
    want_debug = want_sci;
  } else {
    want_debug = want_fixed;
    if (finite && want_debug.find('.') == std::string::npos) want_debug += ".0";
  }
  got = call(debug, -1);
  if (got != want_debug) fuzz::fail("debug", in, got, want_debug);

  snprintf(buf, sizeof buf, "%.*f", int(prec), double(v));
  std::string want = finite ? buf : special(v);
  got = call(display, int(prec));
  if (got != want) fuzz::fail(("display precision " + std::to_string(prec)).c_str(), in, got, want);
  got = call(debug, int(prec));
  if (got != want) fuzz::fail(("debug precision " + std::to_string(prec)).c_str(), in, got, want);
  snprintf(buf, sizeof buf, "%.*e", int(prec), double(v));
  want = finite ? c_exponent(buf, false) : special(v);
  got = call(lower, int(prec));
  if (got != want) fuzz::fail(("lower exp precision " + std::to_string(prec)).c_str(), in, got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned prec = data[0] % 41;
  const bool width = data[0] & 0x80;
  uint64_t bits = 0;
  memcpy(&bits, data + 1, std::min<size_t>(size - 1, 8));
  if (data[1] & 1 && size < 9) {
    check(std::bit_cast<float>(uint32_t(bits)), prec, width);
  } else {
    check(std::bit_cast<double>(bits), prec, width);
  }
  return 0;
}
