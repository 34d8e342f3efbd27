// Float parsing: grammar, special values, errors and their texts, rounding on chosen inputs,
// huge inputs, and the internal tables.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fmt_sink.h"
#include "keel/num/bignum.h"
#include "keel/num/dec2flt.h"
#include "keel/num/dec2flt/decimal.h"
#include "keel/num/dec2flt/parse.h"
#include "keel/num/dec2flt/table.h"
#include "keel/num/flt2dec/dragon.h"
#include "keel/num/parse.h"

namespace {

using keel::u64;
using keel::num::dec2flt::ParseFloatError;
using Kind = ParseFloatError::Kind;

// The text in a heap block of exactly its length, so that a read past the end is caught by
// the address sanitizer.
struct Exact {
  std::unique_ptr<char[]> p;
  size_t n;
  explicit Exact(const std::string& s) : p(new char[s.size() ? s.size() : 1]), n(s.size()) {
    std::memcpy(p.get(), s.data(), s.size());
  }
  keel::Str str() const { return keel::Str(p.get(), n); }
};

keel::Result<double, ParseFloatError> parse64(const std::string& s) {
  Exact e(s);
  return keel::num::parse<double>(e.str());
}
keel::Result<float, ParseFloatError> parse32(const std::string& s) {
  Exact e(s);
  return keel::num::parse<float>(e.str());
}

u64 bits(double v) { return std::bit_cast<u64>(v); }

TEST(Dec2flt, AcceptedTexts) {
  struct C {
    const char* text;
    double want;
  };
  const C cases[] = {
      {"0", 0.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"+.5", 0.5},
      {"1e5", 1e5},
      {"1E-5", 1e-5},
      {"1e+5", 1e5},
      {"1.e5", 1e5},
      {"1e05", 1e5},
      {"000123.4500e-2", 1.2345},
      {"12345678901234567890", 12345678901234567890.0},
      {"0.000000000000000000000000000001", 1e-30},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e65536", INFINITY},
      {"1e99999999999999999999999", INFINITY},
      {"0e99999999999999999999999", 0.0},
      {"1e-400", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"2.2250738585072011e-308", std::bit_cast<double>(u64(0x000FFFFFFFFFFFFF))},
      {"2.2250738585072012e-308", DBL_MIN},
      {"4.9406564584124654e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
      {"2.4703282292062327e-324", 0.0},     // just below it
      {"1.7976931348623157e308", DBL_MAX},
      {"1.7976931348623159e308", INFINITY},
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"123456789e22", 123456789e22},  // disguised fast path
      {"0.1", 0.1},
      {"inf", INFINITY},
      {"INF", INFINITY},
      {"-Infinity", -INFINITY},
      {"iNfInItY", INFINITY},
      {"+inf", INFINITY},
  };
  for (const C& c : cases) {
    auto r = parse64(c.text);
    ASSERT_TRUE(r.is_ok()) << c.text;
    EXPECT_EQ(bits(r.value()), bits(c.want)) << c.text;
  }
  // Every spelling of the special values, in every mix of cases and with either sign.
  for (const char* word : {"inf", "infinity", "nan"}) {
    size_t len = strlen(word);
    for (unsigned mask = 0; mask < (1u << len); ++mask) {
      std::string w = word;
      for (size_t i = 0; i < len; ++i)
        if (mask >> i & 1) w[i] = char(w[i] - 32);
      for (const char* sign : {"", "+", "-"}) {
        auto r = parse64(sign + w);
        ASSERT_TRUE(r.is_ok()) << sign << w;
        EXPECT_EQ(std::isnan(r.value()), word[0] == 'n') << sign << w;
        EXPECT_EQ(std::signbit(r.value()), sign[0] == '-') << sign << w;
        ASSERT_TRUE(parse32(sign + w).is_ok()) << sign << w;
      }
    }
  }
  auto n = parse64("NaN");
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(bits(n.value()), 0x7FF8000000000000u);
  EXPECT_EQ(bits(parse64("-nan").value()), 0xFFF8000000000000u);
  EXPECT_EQ(bits(parse64("-0").value()), 0x8000000000000000u);
  EXPECT_EQ(bits(parse64("-1e-400").value()), 0x8000000000000000u);
  EXPECT_EQ(std::bit_cast<keel::u32>(parse32("nan").value()), 0x7FC00000u);
}

TEST(Dec2flt, RejectedTexts) {
  struct C {
    const char* text;
    Kind kind;
  };
  const C cases[] = {
      {"", Kind::Empty},      {"-", Kind::Invalid},      {"+", Kind::Invalid},     {".", Kind::Invalid},
      {"1e", Kind::Invalid},  {"1e+", Kind::Invalid},    {"1e-", Kind::Invalid},   {" 1", Kind::Invalid},
      {"1 ", Kind::Invalid},  {"e5", Kind::Invalid},     {".e5", Kind::Invalid},   {"--1", Kind::Invalid},
      {"+-1", Kind::Invalid}, {"0x10", Kind::Invalid},   {"1_000", Kind::Invalid}, {"1.5e3.2", Kind::Invalid},
      {"1..2", Kind::Invalid}, {"infin", Kind::Invalid}, {"nan1", Kind::Invalid},  {"in", Kind::Invalid},
      {"infinityy", Kind::Invalid}, {"-nan(1)", Kind::Invalid}, {"1e5x", Kind::Invalid}, {"1,5", Kind::Invalid},
      {"\xef\xbc\x91", Kind::Invalid},  // a full-width digit
  };
  for (const C& c : cases) {
    auto r = parse64(c.text);
    ASSERT_TRUE(r.is_err()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    auto r32 = parse32(c.text);
    ASSERT_TRUE(r32.is_err()) << c.text;
    EXPECT_EQ(r32.error().kind, c.kind) << c.text;
  }
}

TEST(Dec2flt, ErrorTexts) {
  auto display = [](ParseFloatError e, test_fmt::Opts opts = {}) {
    return test_fmt::render([&](keel::fmt::Formatter& f) { return e.fmt_display(f); }, opts);
  };
  auto debug = [](ParseFloatError e, keel::u32 flags = 0) {
    test_fmt::Opts opts;
    opts.flags = flags;
    return test_fmt::render([&](keel::fmt::Formatter& f) { return e.fmt_debug(f); }, opts);
  };
  EXPECT_EQ(display(parse64("").error()), "cannot parse float from empty string");
  EXPECT_EQ(display(parse64("x").error()), "invalid float literal");
  test_fmt::Opts padded;
  padded.width = 25;
  padded.precision = 7;
  EXPECT_EQ(display(parse64("x").error(), padded), "invalid                  ");
  EXPECT_EQ(debug(ParseFloatError{Kind::Empty}), "ParseFloatError { kind: Empty }");
  EXPECT_EQ(debug(ParseFloatError{Kind::Invalid}, keel::fmt::flags::ALTERNATE),
            "ParseFloatError {\n    kind: Invalid,\n}");
}

TEST(Dec2flt, F32) {
  struct C {
    const char* text;
    float want;
  };
  const C cases[] = {
      {"16777217", 16777216.0f},
      {"16777219", 16777220.0f},
      {"3.4028236e38", INFINITY},
      {"3.4028235e38", FLT_MAX},
      {"3.40282356779733661637539395458142568447e38", FLT_MAX},  // just below the midpoint to 2^128
      {"3.40282356779733661637539395458142568448e38", INFINITY},  // the midpoint: ties to even
      {"1e-46", 0.0f},
      {"1.4e-45", std::bit_cast<float>(1u)},
      {"7.006492321624085354618647916449580656401309709382578858785341419448955413429303e-46",
       0.0f},  // exactly half the smallest subnormal: ties to even (zero)
      {"7.006492321624085354618647916449580656401309709382578858785341419448955413429304e-46",
       std::bit_cast<float>(1u)},
      {"0.1", 0.1f},
      {"1e38", 1e38f},
      {"-0.0", -0.0f},
  };
  for (const C& c : cases) {
    auto r = parse32(c.text);
    ASSERT_TRUE(r.is_ok()) << c.text;
    EXPECT_EQ(std::bit_cast<keel::u32>(r.value()), std::bit_cast<keel::u32>(c.want)) << c.text;
  }
}

// Inputs far beyond the fixed buffers: millions of digits, long zero runs, and halfway
// cases decided only by a digit after the 768th.
TEST(Dec2flt, VeryLongInputs) {
  std::string ones = "1" + std::string(3'000'000, '0');
  EXPECT_EQ(parse64(ones).value(), INFINITY);
  EXPECT_EQ(parse64("0." + std::string(3'000'000, '0') + "1").value(), 0.0);
  EXPECT_EQ(parse64(std::string(3'000'000, '0') + "1.5").value(), 1.5);
  EXPECT_EQ(parse64("1" + std::string(400, '0') + "e-400").value(), 1.0);
  EXPECT_EQ(parse64("0." + std::string(320, '0') + "1e321").value(), 1.0);
  // Exponents beyond the saturation bound that the digit count brings back into range: each is
  // exactly a small number (the C library's strtod agrees), and a saturated exponent that no
  // digit count can compensate still gives zero or infinity.
  const std::string zeros(700'000, '0');
  for (const std::string& t : {"0." + zeros + "1e700001", "10" + zeros + "e-700001", "1" + zeros + "e-700000",
                               "0." + zeros + "25e+700000", "0." + zeros + "1e700000", "1" + zeros + "e-700002"}) {
    EXPECT_EQ(bits(parse64(t).value()), bits(strtod(t.c_str(), nullptr))) << t.substr(t.size() - 12);
    EXPECT_EQ(bits(double(parse32(t).value())), bits(double(strtof(t.c_str(), nullptr)))) << t.substr(t.size() - 12);
  }
  EXPECT_EQ(parse64("0." + zeros + "1e700001").value(), 1.0);
  EXPECT_EQ(parse64("10" + zeros + "e-700001").value(), 1.0);
  EXPECT_EQ(parse64("1" + zeros + "e-99999999999999999999").value(), 0.0);
  EXPECT_EQ(parse64("0." + zeros + "1e99999999999999999999").value(), INFINITY);
  std::string digits;
  for (int i = 0; i < 100'000; ++i) digits += "1234567890";
  EXPECT_EQ(parse64("0." + digits).value(), 0.12345678901234568);

  // 2^53 + 1 is exactly halfway between two doubles: the even one wins unless any later
  // digit, however far, is non-zero.
  std::string half = "9007199254740993";
  EXPECT_EQ(parse64(half + "." + std::string(1000, '0')).value(), 9007199254740992.0);
  EXPECT_EQ(parse64(half + "." + std::string(1000, '0') + "1").value(), 9007199254740994.0);
  EXPECT_EQ(parse64(half + std::string(1000, '0') + "1e-1001").value(), 9007199254740994.0);
  EXPECT_EQ(parse64(half + std::string(1000, '0') + "e-1000").value(), 9007199254740992.0);
}

TEST(Dec2flt, Scanner) {
  using keel::num::dec2flt::Number;
  using keel::num::dec2flt::parse::parse_number;
  auto scan = [](const std::string& s) {
    Exact e(s);
    return parse_number(e.str().as_bytes());
  };
  EXPECT_EQ(*scan("123.45e2"), (Number{0, 12345, false, false}));
  EXPECT_EQ(*scan("12345678.12345678"), (Number{-8, 1234567812345678, false, false}));
  EXPECT_EQ(*scan("000000000000000000000000000001"), (Number{0, 1, false, false}));
  // Exponent digits stop counting once the value reaches 0x10000.
  EXPECT_EQ(*scan("1e123456789"), (Number{123456, 1, false, false}));
  EXPECT_EQ(*scan("1e-00000000000000000000000000000000000000000000000000000000000000001"), (Number{-1, 1, false, false}));
  EXPECT_EQ(*scan("12345678901234567890123"), (Number{4, 1234567890123456789, false, true}));
  EXPECT_EQ(*scan("0.0012345678901234567890123"), (Number{-21, 1234567890123456789, false, true}));
  EXPECT_EQ(*scan("1234.5678901234567890123e3"), (Number{-12, 1234567890123456789, false, true}));
  EXPECT_FALSE(scan("").is_some());
  EXPECT_FALSE(scan("1.2.3").is_some());

  using keel::num::dec2flt::decimal::parse_decimal;
  Exact e("0012.3400e3");
  auto d = parse_decimal(e.str().as_bytes());
  EXPECT_EQ(d.num_digits, 4u);
  EXPECT_EQ(d.decimal_point, 5);
  EXPECT_FALSE(d.truncated);
  EXPECT_EQ(std::string(d.digits, d.digits + 4), std::string("\1\2\3\4", 4));
  Exact longer("1" + std::string(800, '0') + "1");
  auto t = parse_decimal(longer.str().as_bytes());
  EXPECT_EQ(t.num_digits, 768u);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.decimal_point, 802);
}

// Each 128-bit entry is within one unit of 5^q scaled to [2^127, 2^128).
TEST(Dec2flt, PowersOfFiveTable) {
  using keel::num::bignum::Big32x40;
  using namespace keel::num::dec2flt;
  auto big128 = [](const u64* e) {
    Big32x40 b = Big32x40::from_u64(e[0]);
    b.mul_pow2(64);
    return b.add(Big32x40::from_u64(e[1]));
  };
  for (keel::i64 q = SMALLEST_POWER_OF_FIVE; q <= LARGEST_POWER_OF_FIVE; ++q) {
    const u64* e = POWER_OF_FIVE_128[q - SMALLEST_POWER_OF_FIVE];
    ASSERT_GE(e[0], 1ull << 63) << q;
    Big32x40 p = Big32x40::from_small(1);
    p.mul_pow5(size_t(q < 0 ? -q : q));
    Big32x40 entry = big128(e);
    if (q >= 0) {
      // The top 128 bits of 5^q: entry x 2^s <= 5^q < (entry + 1) x 2^s.
      size_t bits = p.bit_length();
      Big32x40 lo = entry, hi = entry;
      hi.add_small(1);
      if (bits >= 128) {
        lo.mul_pow2(bits - 128);
        hi.mul_pow2(bits - 128);
      } else {
        p.mul_pow2(128 - bits);
      }
      EXPECT_LE(lo, p) << q;
      EXPECT_LT(p, hi) << q;
    } else {
      // entry ~ 2^b / 5^-q: |entry x 5^-q - 2^b| <= 5^-q.
      size_t b = p.bit_length() + 127;
      Big32x40 prod = entry, two_b = Big32x40::from_small(1);
      prod.mul_digits(p.digits());
      two_b.mul_pow2(b);
      Big32x40 diff = prod >= two_b ? prod : two_b;
      diff.sub(prod >= two_b ? two_b : prod);
      EXPECT_LE(diff, p) << q;
    }
  }
}

// The decimal shift tables: for each shift s the digits of 5^s and the count of new integral
// digits a shift by s adds (s - digits(5^s) + 1, one fewer for digits below those of 5^s).
TEST(Dec2flt, LeftShiftTables) {
  using keel::num::bignum::Big32x40;
  using namespace keel::num::dec2flt::decimal;
  for (size_t shift = 1; shift <= 60; ++shift) {
    Big32x40 p = Big32x40::from_small(1);
    p.mul_pow5(shift);
    std::string digits;
    while (!p.is_zero()) digits.insert(digits.begin(), char('0' + p.div_rem_small(10)));
    size_t off = LEFT_SHIFT_TABLE[shift] & 0x7FF, end = LEFT_SHIFT_TABLE[shift + 1] & 0x7FF;
    std::string table;
    for (size_t i = off; i < end; ++i) table += char('0' + LEFT_SHIFT_POW5[i]);
    EXPECT_EQ(table, digits) << shift;
    EXPECT_EQ(size_t(LEFT_SHIFT_TABLE[shift] >> 11), shift - digits.size() + 1) << shift;
  }
}

}  // namespace
