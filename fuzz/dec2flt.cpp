// libFuzzer target (fuzz-layers: keel): f64 and f32 parsing of arbitrary text against glibc's
// strtod / strtof, gated by a reference of the accepted grammar. Results must be
// bit-identical; rejected texts must give the right error kind. The input buffer is exactly
// the text, so a read past it is an ASan report.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <strings.h>

#include "fuzz_util.h"
#include "keel/num/dec2flt.h"
#include "keel/panic/panic_info.h"

void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+|-] digits* [. digits*] [(e|E) [+|-] digits+] with a digit in the mantissa.
bool decimal_grammar(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = 0;
    while (i < n && is_digit(s[i])) ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

bool special(const std::string& s, bool& nan, bool& negative) {
  size_t i = 0;
  negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[i++] == '-';
  const char* rest = s.c_str() + i;
  size_t len = s.size() - i;
  if (strlen(rest) != len) return false;
  nan = strcasecmp(rest, "nan") == 0;
  return nan || strcasecmp(rest, "inf") == 0 || strcasecmp(rest, "infinity") == 0;
}

template <class T, class R>
void check(const std::string& text, const uint8_t* data, size_t size, R (*parse)(keel::Str)) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  const keel::Str s(reinterpret_cast<const char*>(data), size);
  auto r = parse(s);
  const char* what = sizeof(T) == 8 ? "f64" : "f32";
  bool nan = false, negative = false;
  if (text.empty()) {
    if (r.is_ok() || r.error().kind != keel::num::dec2flt::ParseFloatError::Kind::Empty)
      fuzz::fail(what, text, "not Empty", "Empty");
    return;
  }
  if (decimal_grammar(text)) {
    if (r.is_err()) fuzz::fail(what, text, "error", "a value");
    // The grammar is a subset of strtod's, and no NUL can be inside it.
    T want = sizeof(T) == 8 ? T(strtod(text.c_str(), nullptr)) : T(strtof(text.c_str(), nullptr));
    if (std::bit_cast<Bits>(r.value()) != std::bit_cast<Bits>(want)) {
      char g[64], w[64];
      snprintf(g, sizeof g, "%a", double(r.value()));
      snprintf(w, sizeof w, "%a", double(want));
      fuzz::fail(what, text, g, w);
    }
  } else if (special(text, nan, negative)) {
    if (r.is_err()) fuzz::fail(what, text, "error", "a special value");
    Bits sign = Bits(negative) << (sizeof(T) * 8 - 1);
    Bits want = nan ? (sizeof(T) == 8 ? Bits(0x7FF8000000000000) : Bits(0x7FC00000))
                    : std::bit_cast<Bits>(std::numeric_limits<T>::infinity());
    if (std::bit_cast<Bits>(r.value()) != (want | sign)) fuzz::fail(what, text, "wrong bits", "special bits");
  } else if (r.is_ok() || r.error().kind != keel::num::dec2flt::ParseFloatError::Kind::Invalid) {
    fuzz::fail(what, text, r.is_ok() ? "a value" : "Empty", "Invalid");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check<double>(text, data, size, &keel::num::dec2flt::dec2flt_f64);
  check<float>(text, data, size, &keel::num::dec2flt::dec2flt_f32);
  return 0;
}
