// Integer and pointer rendering: every width in decimal, radix and exponent form, checked
// against std::to_chars and (natively) {fmt}.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <charconv>
#include <limits>
#include <random>
#include <string>

#include "keel/fmt/format.h"
#include "unit/keel/fmt_test_util.h"

#if __has_include(<fmt/format.h>)
// Must be defined before the include below: it makes {fmt} compile its implementation into this
// file, so the test needs no separately linked library.
#define FMT_HEADER_ONLY 1
#include <fmt/format.h>
// Also gates the comparison test at the end, which disappears from the build when the header is
// not found.
#define HAVE_FMT_ORACLE 1
#endif

using fmt_test::format;
using keel::i128;
using keel::u128;

namespace {

template <class T>
std::string to_chars(T v, int base = 10) {
  // The longest 64-bit text is base 2: 64 digits plus a sign fits in 80 bytes, so the error code
  // of std::to_chars is not looked at.
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

// Decimal of a 128-bit magnitude by exact division, digit by digit.
std::string reference_u128(u128 v) {
  // The loop below runs no step for zero and would return an empty string.
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    // Remainders come out lowest digit first, so each one goes in front: 120 yields '0', '2', '1'
    // and ends as "120".
    s.insert(s.begin(), char('0' + int(v % 10)));
    v /= 10;
  }
  return s;
}

template <class T>
void check_display_boundaries() {
  using L = std::numeric_limits<T>;
  // Values on both sides of each change in digit count, up to six digits.
  const long long candidates[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, -1, -9, -10, -100, -10000};
  for (long long c : candidates) {
    T v = T(c);
    // Skips candidates that T cannot hold: 999 becomes -25 as signed char and does not compare
    // equal. For unsigned long long, -1 survives the round trip, so the maximum value is tested
    // there, which is harmless because both sides format v and not c.
    if (static_cast<long long>(v) != c) continue;
    EXPECT_EQ(format<"{}">(v), to_chars(v));
  }
  EXPECT_EQ(format<"{}">(L::max()), to_chars(L::max()));
  EXPECT_EQ(format<"{}">(L::min()), to_chars(L::min()));
  EXPECT_EQ(format<"{:?}">(L::max()), to_chars(L::max()));
}

TEST(FmtInt, DisplayBoundariesOfEveryWidth) {
  check_display_boundaries<signed char>();
  check_display_boundaries<unsigned char>();
  check_display_boundaries<short>();
  check_display_boundaries<unsigned short>();
  check_display_boundaries<int>();
  check_display_boundaries<unsigned>();
  check_display_boundaries<long>();
  check_display_boundaries<unsigned long>();
  check_display_boundaries<long long>();
  check_display_boundaries<unsigned long long>();
  EXPECT_EQ(format<"{} {} {}">(keel::i8(-128), keel::i64(std::numeric_limits<keel::i64>::min()),
                               std::numeric_limits<keel::usize>::max()),
            "-128 -9223372036854775808 18446744073709551615");
}

TEST(FmtInt, Display128) {
  // The largest power of ten that fits in 64 bits. Its square, 10^38, still fits in 128 bits, so
  // the cases below can straddle both.
  u128 ten19 = u128(10000000000000000000u);
  u128 max = ~u128(0);
  // Only the top bit is set. The shift is done unsigned because 2^127 is not representable as an
  // i128.
  i128 min = i128(u128(1) << 127);
  const u128 cases[] = {0, 9, ten19 - 1, ten19, ten19 + 1, ten19 * 10, ten19 * ten19 - 1, ten19 * ten19,
                        ten19 * ten19 + 1, (u128(1) << 83) - 1, u128(1) << 83, (u128(1) << 83) + 1,
                        (u128(1) << 64) - 1, u128(1) << 64, max / 10, max - 1, max};
  for (u128 v : cases) EXPECT_EQ(format<"{}">(v), reference_u128(v));
  EXPECT_EQ(format<"{}">(ten19), "1" + std::string(19, '0'));
  EXPECT_EQ(format<"{}">(max), "340282366920938463463374607431768211455");
  EXPECT_EQ(format<"{}">(min), "-170141183460469231731687303715884105728");
  // The minimum takes 40 characters with its sign, so a width of 45 adds five: spaces before the
  // sign, or zeros between the sign and the digits.
  EXPECT_EQ(format<"{:+} {:>45} {:045}">(i128(5), min, min),
            "+5      -170141183460469231731687303715884105728 "
            "-00000170141183460469231731687303715884105728");

  std::mt19937_64 rng(128);
  for (int i = 0; i < 3000; ++i) {
    // Stays in 0 to 127, since shifting a 128-bit value by 128 is undefined. Varying it spreads
    // the values over all bit lengths.
    int shift = int(rng() % 128);
    u128 v = ((u128(rng()) << 64) | rng()) >> shift;
    ASSERT_EQ(format<"{}">(v), reference_u128(v));
  }
}

TEST(FmtInt, ChunkRoutineNeedsRoom) {
  char buf[40];
  keel::usize curr = 40;
  // Digits are written backwards from the cursor, which is left on the first digit: 20 digits
  // starting at 40 leave it at 20.
  keel::fmt::num::parse_u64_into(12345678901234567890u, buf, &curr);
  EXPECT_EQ(std::string(buf + curr, buf + 40), "12345678901234567890");
  curr = 20;
  keel::fmt::num::parse_u64_into(0, buf, &curr);
  EXPECT_EQ(curr, 19u);
  EXPECT_EQ(buf[19], '0');
  // One slot less is refused even for the value 1, which needs a single digit: the room check is
  // against the longest u64, 20 digits, and not the actual value.
  HESK_EXPECT_PANIC(
      {
        keel::usize at = 19;
        keel::fmt::num::parse_u64_into(1, buf, &at);
      },
      "assertion failed: \\*curr > 19");
}

TEST(FmtInt, RadixForms) {
  // Negative values show their two's complement bits at their own width, so i8 -1 is ff and not
  // ffffffff; an explicit plus is still written.
  EXPECT_EQ(format<"{:x} {:X} {:#x} {:+x}">(keel::i8(-1), keel::i16(-2), keel::i32(-1), keel::i8(-1)),
            "ff FFFE 0xffffffff +ff");
  EXPECT_EQ(format<"{:b} {:#o} {:o} {:#b}">(5, 8, 0, 0), "101 0o10 0 0b0");
  // The 0x prefix counts towards the width: 0x00ff is six characters in total.
  EXPECT_EQ(format<"{:#06x} {:06x} {:>#8x} {:<#8X}">(255, 255, 255, 255), "0x00ff 0000ff     0xff 0xFF    ");
  EXPECT_EQ(format<"{:b}">(~u128(0)), std::string(128, '1'));
  EXPECT_EQ(format<"{:#x}">(i128(u128(1) << 127)), "0x8" + std::string(31, '0'));
  EXPECT_EQ(format<"{:o}">(~keel::u64(0)), "1777777777777777777777");
  std::mt19937_64 rng(16);
  for (int i = 0; i < 500; ++i) {
    keel::u64 v = rng() >> (rng() % 64);
    ASSERT_EQ(format<"{:x}">(v), to_chars(v, 16));
    ASSERT_EQ(format<"{:o}">(v), to_chars(v, 8));
    ASSERT_EQ(format<"{:b}">(v), to_chars(v, 2));
  }
}

TEST(FmtInt, DebugHexFlags) {
  EXPECT_EQ(format<"{:?} {:x?} {:X?} {:#X?} {:5x?}">(255, 255, 255, 255, 255), "255 ff FF 0xFF    ff");
  using namespace keel::fmt::flags;
  // With both flags set at once, lower case wins.
  std::string both = fmt_test::with_formatter([](keel::fmt::Formatter& f) { f.set_flags(DEBUG_LOWER_HEX | DEBUG_UPPER_HEX); },
                                              [](keel::fmt::Formatter& f) { return keel::fmt::Debug<int>::fmt(255, f); });
  EXPECT_EQ(both, "ff");
}

TEST(FmtInt, ExponentForm) {
  EXPECT_EQ(format<"{:e} {:e} {:e} {:e}">(1234, 1000, 0, 7), "1.234e3 1e3 0e0 7e0");
  // Exact ties go to the even digit: 1235 gives 1.24 and 1225 gives 1.22. Rounding 9999 carries
  // through every digit, so the exponent grows from 3 to 4.
  EXPECT_EQ(format<"{:.2e} {:.2e} {:.2e} {:.2e} {:.3e}">(1234, 1235, 1225, 9999, 5), "1.23e3 1.24e3 1.22e3 1.00e4 5.000e0");
  // 25 is a tie and stays at 2e1, while 251 lies above the tie and becomes 3e2.
  EXPECT_EQ(format<"{:.0e} {:.0e} {:.0e} {:.1e} {:.1e}">(15, 25, 251, 1250, 1251), "2e1 2e1 3e2 1.2e3 1.3e3");
  EXPECT_EQ(format<"{:e} {:+e} {:E} {:e}">(-15, 1, 1500, 1000000000000), "-1.5e1 +1e0 1.5E3 1e12");
  EXPECT_EQ(format<"[{:010e}] [{:>10e}] [{:<8e}] [{:^9e}] [{:+07e}]">(-15, -15, 15, 15, 15),
            "[-00001.5e1] [    -1.5e1] [1.5e1   ] [  1.5e1  ] [+01.5e1]");
  EXPECT_EQ(format<"{:e}">(~u128(0)), "3.40282366920938463463374607431768211455e38");
  EXPECT_EQ(format<"{:.3e} {:e}">(~u128(0), i128(u128(1) << 127)),
            "3.403e38 -1.70141183460469231731687303715884105728e38");
  EXPECT_EQ(format<"{:.70e}">(1), "1." + std::string(70, '0') + "e0");
  EXPECT_EQ(format<"{:e}">(std::numeric_limits<keel::i64>::min()), "-9.223372036854775808e18");
}

TEST(FmtInt, Pointers) {
  // 4660 is 0x1234. The alternate form fills with zeros to 18 characters, prefix included, unless
  // a width is given, as with 10 here.
  EXPECT_EQ(format<"{:p} {:#p} {:>8p} {:#10p} {:?}">(reinterpret_cast<void*>(4660), reinterpret_cast<void*>(4660),
                                                      reinterpret_cast<void*>(4660), reinterpret_cast<void*>(4660),
                                                      reinterpret_cast<const int*>(4660)),
            "0x1234 0x0000000000001234   0x1234 0x00001234 0x1234");
  // Width and flags come back as they were, also when the sink fails.
  keel::fmt::Formatter probe(nullptr, nullptr);
  // Limits of 0 and 1 must produce an error and 100 must succeed, so the restored state is checked
  // on both the failing and the normal path.
  for (size_t ok_calls : {0, 1, 100}) {
    fmt_test::FailingSink sink{ok_calls};
    keel::fmt::Sink s = keel::fmt::as_sink(sink);
    keel::fmt::Formatter f(s.self, s.vtable);
    f.set_flags(keel::fmt::flags::ALTERNATE);
    keel::fmt::Result r = keel::fmt::pointer_fmt_inner(0xabc, f);
    EXPECT_EQ(r.is_err(), ok_calls < 2);
    EXPECT_FALSE(f.has_width());
    EXPECT_EQ(f.flags(), keel::fmt::flags::ALTERNATE);
  }
}

#ifdef HAVE_FMT_ORACLE
// Native only: the shared subset of the two format grammars, on random values.
TEST(FmtInt, AgreesWithFmtLibrary) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    keel::u64 u = rng() >> (rng() % 64);
    // The signed shift keeps the sign, giving negative values of every magnitude.
    keel::i64 s = keel::i64(rng()) >> (rng() % 64);
    int w = int(rng() % 30);
    ASSERT_EQ(format<"{}|{}">(u, s), ::fmt::format("{}|{}", u, s));
    ASSERT_EQ(format<"{}">(s), ::fmt::format("{}", s));
    ASSERT_EQ(format<"{:+}|{:#}">(s, s), ::fmt::format("{:+}|{:#}", s, s));
    ASSERT_EQ(format<"{:+}">(u), "+" + std::to_string(u));
    // The grammars differ in how a width is taken from an argument: 1$ here, {1} in {fmt}. Widths
    // run from 0 to 29, so some are shorter than the number and must not cut it.
    ASSERT_EQ(format<"{0:>1$}|{0:<1$}|{2:^1$}|{0:+1$}">(s, w, u), ::fmt::format("{0:>{1}}|{0:<{1}}|{2:^{1}}|{0:+{1}}", s, w, u));
    // In 01$ the 0 is the zero-fill flag and 1$ the width argument.
    ASSERT_EQ(format<"{0:01$}|{2:#x}|{2:#01$x}|{2:X}|{2:#b}">(s, w, u), ::fmt::format("{0:0{1}}|{2:#x}|{2:#0{1}x}|{2:X}|{2:#b}", s, w, u));
    ASSERT_EQ(format<"{0:*^1$}|{2:é>1$}">(u, w, s), ::fmt::format("{0:*^{1}}|{2:é>{1}}", u, w, s));
  }
}
#endif

}  // namespace
