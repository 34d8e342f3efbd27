// libFuzzer target (fuzz-layers: keel): integer parsing of every width and radix 2..36
// against a naive reference that accumulates the magnitude in 128 bits. The first byte picks
// the type and the radix; the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "keel/num/int_parse.h"
#include "keel/panic/panic_info.h"

// Parses one text as ten integer types in a single radix and demands the value or error kind that
// a slow reference computes. The entry point takes the radix from the first byte, and check
// derives each type's limits, runs both parsers and compares them. For radix 10 and 16 it also
// holds two non-template parsers against the template one. A mismatch ends in fuzz::fail and a
// panic in abort, so returning 0 means that all comparisons held.
void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

using keel::i128;
using keel::u128;
using keel::num::IntErrorKind;

struct Want {
  bool ok;
  IntErrorKind kind;
  u128 magnitude;
  bool negative;
};

Want reference(const std::string& s, unsigned radix, bool is_signed, u128 pos_limit, u128 neg_limit) {
  if (s.empty()) return {false, IntErrorKind::Empty, 0, false};
  size_t i = 0;
  bool negative = false;
  // A '-' on an unsigned type is not consumed here, so the digit loop meets it and reports
  // InvalidDigit.
  if (s[0] == '+') {
    i = 1;
  } else if (s[0] == '-' && is_signed) {
    i = 1;
    negative = true;
  }
  if (i == 1 && s.size() == 1) return {false, IntErrorKind::InvalidDigit, 0, false};
  u128 mag = 0;
  const u128 limit = negative ? neg_limit : pos_limit;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                 : c >= 'a' && c <= 'z' ? unsigned(c - 'a' + 10)
                 : c >= 'A' && c <= 'Z' ? unsigned(c - 'A' + 10)
                                        : 99;
    // The order of the two checks decides the error kind: for u8 in radix 10, "25x" is
    // InvalidDigit, but "256x" has already overflowed at the 6.
    if (d >= radix) return {false, IntErrorKind::InvalidDigit, 0, false};
    u128 m;
    // The limit is inclusive. For i8, "-128" reaches 12 * 10 + 8 = 128, which neg_limit admits,
    // while "128" exceeds pos_limit 127.
    if (__builtin_mul_overflow(mag, u128(radix), &m) || m > limit || __builtin_add_overflow(m, u128(d), &mag) ||
        mag > limit)
      return {false, negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow, 0, false};
  }
  return {true, IntErrorKind::Empty, mag, negative};
}

std::string describe(bool ok, IntErrorKind k, u128 v, bool neg) {
  if (!ok) return "error " + std::to_string(int(k));
  char buf[64];
  snprintf(buf, sizeof buf, "%s0x%016llx%016llx", neg ? "-" : "", (unsigned long long)(v >> 64),
           (unsigned long long)v);
  return buf;
}

template <class T>
void check(const std::string& text, const keel::Str s, unsigned radix) {
  constexpr bool SIGNED = keel::num::detail::is_signed_v<T>;
  using U = std::conditional_t<sizeof(T) == 16, u128, std::make_unsigned_t<std::conditional_t<sizeof(T) == 16, long, T>>>;
  // The cast around ~U(0) undoes integer promotion: for 8 bits it turns int -1 into 255, and the
  // shift gives 127.
  const u128 pos_limit = SIGNED ? u128(U(~U(0)) >> 1) : u128(U(~U(0)));
  const u128 neg_limit = SIGNED ? pos_limit + 1 : 0;
  Want want = reference(text, radix, SIGNED, pos_limit, neg_limit);
  auto got = keel::num::from_str_radix<T>(s, radix);
  bool ok = got.is_ok();
  u128 mag = 0;
  bool neg = false;
  if (ok) {
    T v = got.value();
    neg = v < 0;
    // Negating in unsigned 128-bit arithmetic avoids signed overflow at the minimum: i8 -128
    // becomes 128, and the i128 minimum becomes 2^127.
    mag = neg ? u128(0) - u128(i128(v)) : u128(v);
  }
  // The sign is ignored for zero because "-0" is negative in the reference but 0 in the parsed
  // value.
  if (ok != want.ok || (ok && (mag != want.magnitude || (mag != 0 && neg != want.negative))) ||
      (!ok && got.error().kind != want.kind)) {
    char what[64];
    snprintf(what, sizeof what, "%s%zu radix %u", SIGNED ? "i" : "u", sizeof(T) * 8, radix);
    fuzz::fail(what, text, describe(ok, ok ? IntErrorKind::Empty : got.error().kind, mag, neg),
               describe(want.ok, want.kind, want.magnitude, want.negative));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned radix = 2 + data[0] % 35;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const keel::Str s(reinterpret_cast<const char*>(data + 1), size - 1);
  check<keel::u8>(text, s, radix);
  check<keel::u16>(text, s, radix);
  check<keel::u32>(text, s, radix);
  check<keel::u64>(text, s, radix);
  check<u128>(text, s, radix);
  check<keel::i8>(text, s, radix);
  check<keel::i16>(text, s, radix);
  check<keel::i32>(text, s, radix);
  check<keel::i64>(text, s, radix);
  check<i128>(text, s, radix);
  // The library's own instances: decimal non-zero and hexadecimal u64.
  if (radix == 10) {
    auto a = keel::num::from_str_radix<keel::i32>(s, 10);
    auto b = keel::num::nonzero_i32_from_str(s);
    bool want_zero = a.is_ok() && a.value() == 0;
    // The comparison of success comes first, so a.error() is read only when a has failed.
    if (b.is_ok() != (a.is_ok() && !want_zero) ||
        (b.is_err() && b.error().kind != (want_zero ? IntErrorKind::Zero : a.error().kind)))
      fuzz::fail("nonzero i32", text, "", "");
  }
  if (radix == 16) {
    auto a = keel::num::from_str_radix<keel::u64>(s, 16);
    auto b = keel::num::u64_from_str_radix_16(s);
    if (a.is_ok() != b.is_ok() || (a.is_ok() ? a.value() != b.value() : a.error().kind != b.error().kind))
      fuzz::fail("u64 radix 16", text, "", "");
  }
  return 0;
}
