// Decimal and radix rendering of integers up to 128 bits, built into stack buffers from the
// end towards the start and handed to pad_integral.
#include "keel/fmt/num.h"

#include "keel/fmt/format.h"
#include "keel/panicking.h"
#include "keel/src/fmt/padding.h"

namespace keel::fmt::num {

const char DEC_DIGITS_LUT[200] = {
    '0', '0', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', '0', '6', '0', '7', '0', '8', '0', '9',
    '1', '0', '1', '1', '1', '2', '1', '3', '1', '4', '1', '5', '1', '6', '1', '7', '1', '8', '1', '9',
    '2', '0', '2', '1', '2', '2', '2', '3', '2', '4', '2', '5', '2', '6', '2', '7', '2', '8', '2', '9',
    '3', '0', '3', '1', '3', '2', '3', '3', '3', '4', '3', '5', '3', '6', '3', '7', '3', '8', '3', '9',
    '4', '0', '4', '1', '4', '2', '4', '3', '4', '4', '4', '5', '4', '6', '4', '7', '4', '8', '4', '9',
    '5', '0', '5', '1', '5', '2', '5', '3', '5', '4', '5', '5', '5', '6', '5', '7', '5', '8', '5', '9',
    '6', '0', '6', '1', '6', '2', '6', '3', '6', '4', '6', '5', '6', '6', '6', '7', '6', '8', '6', '9',
    '7', '0', '7', '1', '7', '2', '7', '3', '7', '4', '7', '5', '7', '6', '7', '7', '7', '8', '7', '9',
    '8', '0', '8', '1', '8', '2', '8', '3', '8', '4', '8', '5', '8', '6', '8', '7', '8', '8', '8', '9',
    '9', '0', '9', '1', '9', '2', '9', '3', '9', '4', '9', '5', '9', '6', '9', '7', '9', '8', '9', '9',
};

namespace {

// "0x", "0b" and "0o" as 2-byte views into one constant.
constexpr char PREFIXES[6] = {'0', 'x', '0', 'b', '0', 'o'};

constexpr u64 TEN_POW_8 = 100000000;
constexpr u64 TEN_POW_16 = 10000000000000000;
constexpr u64 TEN_POW_19 = 10000000000000000000u;

// The divisions by constants below compile to multiplications by reciprocals.
inline void put_pair(char* buf, usize at, u64 v) { __builtin_memcpy(buf + at, DEC_DIGITS_LUT + 2 * v, 2); }

// Writes the digits of n < 10^4 as exactly 4 digits ending at buf[curr].
inline void put4(char* buf, usize curr, u64 n) {
  put_pair(buf, curr - 4, n / 100);
  put_pair(buf, curr - 2, n % 100);
}

// Writes n < 10^8 as exactly 8 digits ending at buf[curr].
inline void put8(char* buf, usize curr, u64 n) {
  put4(buf, curr - 4, n / 10000);
  put4(buf, curr, n % 10000);
}

// The tail shared by the decimal routines: 4 digits at a time, then a pair, then the
// leading one or two digits (so 0 writes "0").
inline usize put_tail(char* buf, usize curr, u64 n) {
  while (n >= 10000) {
    u64 r = n % 10000;
    n /= 10000;
    curr -= 4;
    put4(buf, curr + 4, r);
  }
  if (n >= 100) {
    curr -= 2;
    put_pair(buf, curr, n % 100);
    n /= 100;
  }
  if (n < 10) {
    buf[--curr] = char('0' + n);
  } else {
    curr -= 2;
    put_pair(buf, curr, n);
  }
  return curr;
}

// The high 128 bits of the 256-bit product a * b.
inline u128 mulhi_u128(u128 a, u128 b) {
  u64 a_lo = u64(a), a_hi = u64(a >> 64), b_lo = u64(b), b_hi = u64(b >> 64);
  u128 lolo = u128(a_lo) * b_lo;
  u128 lohi = u128(a_lo) * b_hi;
  u128 hilo = u128(a_hi) * b_lo;
  u128 hihi = u128(a_hi) * b_hi;
  u128 mid = (lolo >> 64) + u64(lohi) + u64(hilo);
  return hihi + (lohi >> 64) + (hilo >> 64) + (mid >> 64);
}

// n = q * 10^19 + r with r < 10^19, without a 128-bit division. Below 2^83, (n >> 19) fits a
// word and 10^19 = 5^19 * 2^19, so one 64-bit division by 5^19 does it. Above, the quotient
// is floor(n * M / 2^190) with M = ceil(2^190 / 10^19); M * 10^19 - 2^190 <= 2^62, which
// makes the result exact for every n < 2^128.
struct DivRem {
  u128 q;
  u64 r;
};
inline DivRem udiv_1e19(u128 n) {
  constexpr u128 M = (u128(0x760f253edb4ab0d2u) << 64) | 0x9598f4f1e8361973u;
  u128 q;
  if (u64(n >> 64) < (u64(1) << 19)) q = u64(n >> 19) / (TEN_POW_19 >> 19);
  else q = mulhi_u128(n, M) >> 62;
  return DivRem{q, u64(n - q * TEN_POW_19)};
}

[[noreturn]] HESK_COLD void digit_out_of_range(u64 max, u64 digit) {
  panicking::panic_fmt(format_args<"number not in the range 0..={}: {}">(max, digit));
}

template <class U>
Result fmt_radix(U n, Radix radix, Formatter& f) {
  constexpr usize BUF = 128;
  char buf[BUF];
  usize curr = BUF;
  unsigned shift = radix == Radix::Binary ? 1 : radix == Radix::Octal ? 3 : 4;
  u64 base = u64(1) << shift;
  char letter = radix == Radix::UpperHex ? 'A' : 'a';
  for (;;) {
    u64 d = u64(n) & (base - 1);
    if (HESK_UNLIKELY(d >= base)) digit_out_of_range(base - 1, d);
    buf[--curr] = d < 10 ? char('0' + d) : char(letter + (d - 10));
    bool more = n >= U(base);
    n >>= shift;
    if (!more) break;
  }
  Str prefix = radix == Radix::Binary  ? Str(PREFIXES + 2, 2)
               : radix == Radix::Octal ? Str(PREFIXES + 4, 2)
                                       : Str(PREFIXES, 2);
  return detail::pad_integral(f, true, prefix, Str(buf + curr, BUF - curr));
}

}  // namespace

namespace {
// Without a width a decimal number is its sign and digits (the alternate form has no prefix
// in decimal): the sign goes in front of the digits and the sink gets one write.
HESK_ALWAYS_INLINE bool put_sign_unpadded(const Formatter& f, bool is_nonnegative, char* buf, usize* curr) {
  if (f.has_width()) return false;
  if (!is_nonnegative) buf[--*curr] = '-';
  else if (f.plus_sign()) buf[--*curr] = '+';
  return true;
}
}  // namespace

Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f) {
  char buf[21];
  usize curr = put_tail(buf, sizeof buf, n);
  if (put_sign_unpadded(f, is_nonnegative, buf, &curr)) return f.write_str(Str(buf + curr, sizeof buf - curr));
  return detail::pad_integral(f, is_nonnegative, Str(), Str(buf + curr, sizeof buf - curr));
}

void parse_u64_into(u64 n, char* buf, usize* curr) {
  if (*curr <= 19) panicking::panic("assertion failed: *curr > 19");
  usize c = *curr;
  if (n >= TEN_POW_16) {
    u64 low = n % TEN_POW_16;
    n /= TEN_POW_16;
    put8(buf, c, low % TEN_POW_8);
    put8(buf, c - 8, low / TEN_POW_8);
    c -= 16;
  } else if (n >= TEN_POW_8) {
    put8(buf, c, n % TEN_POW_8);
    n /= TEN_POW_8;
    c -= 8;
  }
  *curr = put_tail(buf, c, n);
}

Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f) {
  char buf[39];
  usize curr = sizeof buf;
  DivRem low = udiv_1e19(n);
  parse_u64_into(low.r, buf, &curr);
  if (low.q != 0) {
    // The low chunk takes exactly 19 digits, [20, 39).
    __builtin_memset(buf + 20, '0', curr - 20);
    curr = 20;
    DivRem mid = udiv_1e19(low.q);
    parse_u64_into(mid.r, buf, &curr);
    if (mid.q != 0) {
      __builtin_memset(buf + 1, '0', curr - 1);
      buf[0] = char('0' + u64(mid.q));
      curr = 0;
    }
  }
  return detail::pad_integral(f, is_nonnegative, Str(), Str(buf + curr, sizeof buf - curr));
}

Result fmt_radix_u64(u64 n, Radix radix, Formatter& f) { return fmt_radix(n, radix, f); }
Result fmt_radix_u128(u128 n, Radix radix, Formatter& f) { return fmt_radix(n, radix, f); }

namespace {
template <class U>
Result display_unsigned(const void* value, Formatter* f) {
  return fmt_u64(*static_cast<const U*>(value), true, *f);
}
template <class I>
Result display_signed(const void* value, Formatter* f) {
  i64 v = *static_cast<const I*>(value);
  return fmt_u64(v < 0 ? u64(0) - u64(v) : u64(v), v >= 0, *f);
}
}  // namespace

Result display_u8(const void* value, Formatter* f) { return display_unsigned<u8>(value, f); }
Result display_u16(const void* value, Formatter* f) { return display_unsigned<u16>(value, f); }
Result display_u32(const void* value, Formatter* f) { return display_unsigned<u32>(value, f); }
Result display_u64(const void* value, Formatter* f) { return display_unsigned<u64>(value, f); }
Result display_usize(const void* value, Formatter* f) { return display_unsigned<usize>(value, f); }
Result display_i8(const void* value, Formatter* f) { return display_signed<i8>(value, f); }
Result display_i16(const void* value, Formatter* f) { return display_signed<i16>(value, f); }
Result display_i32(const void* value, Formatter* f) { return display_signed<i32>(value, f); }
Result display_i64(const void* value, Formatter* f) { return display_signed<i64>(value, f); }
Result display_isize(const void* value, Formatter* f) { return display_signed<isize>(value, f); }
Result display_u128(const void* value, Formatter* f) { return fmt_u128(*static_cast<const u128*>(value), true, *f); }
Result display_i128(const void* value, Formatter* f) {
  i128 v = *static_cast<const i128*>(value);
  return fmt_u128(v < 0 ? u128(0) - u128(v) : u128(v), v >= 0, *f);
}

}  // namespace keel::fmt::num
