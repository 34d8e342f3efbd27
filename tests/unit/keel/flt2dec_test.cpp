// Float formatting: display, debug and exponent forms, precision, padding, the digit
// generators on chosen values, the assembly routines and the big-number helpers.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>

#include "fmt_sink.h"
#include "fmt_test_util.h"
#include "keel/fmt/format.h"
#include "keel/fmt/float.h"
#include "keel/num/bignum.h"
#include "keel/num/flt2dec.h"
#include "keel/num/flt2dec/dragon.h"
#include "keel/num/flt2dec/grisu.h"

namespace {

using keel::u32;
using keel::u8;
using keel::usize;
using keel::fmt::Alignment;
using test_fmt::render;
using test_fmt::Opts;
namespace flags = keel::fmt::flags;
namespace flt2dec = keel::num::flt2dec;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

enum class Form { Display, Debug, LowerExp, UpperExp };

// Runs one f64 through the render function chosen by form and returns the text. The default label
// serves UpperExp, so the lambda returns a value on every path.
std::string fmt64(double v, Form form, Opts opts = {}) {
  return render(
      [&](keel::fmt::Formatter& f) {
        switch (form) {
          case Form::Display: return keel::fmt::float_display_f64(v, f);
          case Form::Debug: return keel::fmt::float_debug_f64(v, f);
          case Form::LowerExp: return keel::fmt::float_lower_exp_f64(v, f);
          default: return keel::fmt::float_upper_exp_f64(v, f);
        }
      },
      opts);
}

// The f32 functions are called directly rather than widening to double, since the shortest digits
// depend on the source type: 0.1f gives "0.1", but the same value as a double needs
// 0.10000000149011612 to be told from its neighbours.
std::string fmt32(float v, Form form, Opts opts = {}) {
  return render(
      [&](keel::fmt::Formatter& f) {
        switch (form) {
          case Form::Display: return keel::fmt::float_display_f32(v, f);
          case Form::Debug: return keel::fmt::float_debug_f32(v, f);
          case Form::LowerExp: return keel::fmt::float_lower_exp_f32(v, f);
          default: return keel::fmt::float_upper_exp_f32(v, f);
        }
      },
      opts);
}

// Sets the precision alone and leaves width, fill, alignment and flags at their defaults.
Opts prec(int p) {
  Opts s;
  s.precision = p;
  return s;
}

// One table row. The fields are filled by position, so their order must match the initializers in
// the tables below.
struct Case {
  double v;
  Form form;
  Opts opts;
  const char* want;
};

TEST(Flt2dec, FormsWithoutOptions) {
  // Display writes out the zeros whatever the magnitude, as 1e21 shows. Debug appends ".0" to
  // integral values and changes to exponent form outside a range: 1e15 and 1e-4 are still written
  // out, 1e16 and 1e-5 are not. Negative zero keeps its sign in each form tried, while a negated
  // NaN loses it.
  const Case cases[] = {
      {0.1, Form::Display, {}, "0.1"},
      {1.0, Form::Display, {}, "1"},
      {1e21, Form::Display, {}, "1000000000000000000000"},
      {1e-7, Form::Display, {}, "0.0000001"},
      {123.456, Form::Display, {}, "123.456"},
      {NaN, Form::Display, {}, "NaN"},
      {-NaN, Form::Display, {}, "NaN"},
      {-INF, Form::Display, {}, "-inf"},
      {INF, Form::Display, {}, "inf"},
      {-0.0, Form::Display, {}, "-0"},
      {0.0, Form::Display, {}, "0"},
      {1.0, Form::Debug, {}, "1.0"},
      {0.0, Form::Debug, {}, "0.0"},
      {-0.0, Form::Debug, {}, "-0.0"},
      {1e16, Form::Debug, {}, "1e16"},
      {1e15, Form::Debug, {}, "1000000000000000.0"},
      {1e-4, Form::Debug, {}, "0.0001"},
      {1e-5, Form::Debug, {}, "1e-5"},
      {0.1 + 0.2, Form::Debug, {}, "0.30000000000000004"},
      {-1.5e300, Form::Debug, {}, "-1.5e300"},
      {5e-324, Form::Debug, {}, "5e-324"},
      {DBL_MAX, Form::Debug, {}, "1.7976931348623157e308"},
      {-INF, Form::Debug, {}, "-inf"},
      {NaN, Form::Debug, {}, "NaN"},
      {1234.5, Form::LowerExp, {}, "1.2345e3"},
      {0.00012, Form::LowerExp, {}, "1.2e-4"},
      {1234.5, Form::UpperExp, {}, "1.2345E3"},
      {0.00012, Form::UpperExp, {}, "1.2E-4"},
      {1.0, Form::LowerExp, {}, "1e0"},
      {0.0, Form::LowerExp, {}, "0e0"},
      {-0.0, Form::UpperExp, {}, "-0E0"},
      {2.2250738585072014e-308, Form::LowerExp, {}, "2.2250738585072014e-308"},
      {INF, Form::UpperExp, {}, "inf"},
      {NaN, Form::LowerExp, {}, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt64(c.v, c.form, c.opts), c.want) << c.v;

  // 5e-324 has its single digit in the 324th decimal place, so 323 zeros come between the point
  // and the 5.
  EXPECT_EQ(fmt64(5e-324, Form::Display), "0." + std::string(323, '0') + "5");
  // DBL_MAX has 17 shortest digits and 309 integral places. The remaining 292 places must be
  // zeros, not the digits of the exact binary value.
  std::string max = fmt64(DBL_MAX, Form::Display);
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(max.substr(0, 17), "17976931348623157");
  EXPECT_EQ(max.find_first_not_of('0', 17), std::string::npos);
}

TEST(Flt2dec, Precision) {
  // With a precision the exact binary value is rounded, and ties go to the even digit: 0.125 to
  // two places stays at 0.12, while 0.375 goes up to 0.38. A carry may lengthen the number, as
  // 9.999 becomes 10.00, or raise the exponent, as 9.99 becomes 1.0e1. A value that rounds to zero
  // keeps its minus sign. Debug with a precision stays in plain notation even at 1e20.
  const Case cases[] = {
      {0.125, Form::Display, prec(2), "0.12"},
      {0.375, Form::Display, prec(2), "0.38"},
      {0.5, Form::Display, prec(0), "0"},
      {1.5, Form::Display, prec(0), "2"},
      {2.5, Form::Display, prec(0), "2"},
      {0.6, Form::Display, prec(0), "1"},
      {9.999, Form::Display, prec(2), "10.00"},
      {99.5, Form::Display, prec(0), "100"},
      {1e-10, Form::Display, prec(3), "0.000"},
      {-1e-10, Form::Display, prec(3), "-0.000"},
      {0.0005, Form::Display, prec(3), "0.001"},  // 0.0005 is slightly above one half
      {0.0, Form::Display, prec(3), "0.000"},
      {-0.0, Form::Display, prec(0), "-0"},
      {1.0, Form::Display, prec(40), "1.0000000000000000000000000000000000000000"},
      {0.1, Form::Display, prec(30), "0.100000000000000005551115123126"},
      {1e300, Form::Display, prec(0),
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043"
       "7044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349"
       "70799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
      {NaN, Form::Display, prec(3), "NaN"},
      {-INF, Form::Display, prec(3), "-inf"},
      {1.0, Form::Debug, prec(3), "1.000"},
      {1e20, Form::Debug, prec(1), "100000000000000000000.0"},
      {1234.5, Form::LowerExp, prec(2), "1.23e3"},
      {1234.5, Form::UpperExp, prec(2), "1.23E3"},
      {0.0, Form::LowerExp, prec(2), "0.00e0"},
      {0.0, Form::LowerExp, prec(0), "0e0"},
      {1.5, Form::LowerExp, prec(0), "2e0"},
      {2.5, Form::LowerExp, prec(0), "2e0"},
      {9.99, Form::LowerExp, prec(1), "1.0e1"},
      {1.0, Form::LowerExp, prec(3), "1.000e0"},
      {5e-324, Form::LowerExp, prec(3), "4.941e-324"},
      {123456.0, Form::LowerExp, prec(1), "1.2e5"},
      {NaN, Form::UpperExp, prec(2), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt64(c.v, c.form, c.opts), c.want) << c.v << " ." << c.opts.precision;
}

TEST(Flt2dec, SignsAndPadding) {
  // A width of -1 stands for no width. The precision keeps its default, so a case that needs one
  // as well sets it afterwards.
  auto opts = [](int width, keel::u32 fl, keel::u32 fill = ' ', Alignment a = Alignment::Unknown) {
    Opts s;
    s.width = width;
    s.flags = fl;
    s.fill = fill;
    s.align = a;
    return s;
  };
  // Zero padding goes between sign and digits and overrides fill and alignment: -1.5 in width 8
  // has four characters, so four zeros follow the sign even with '*' and Left. Without it, text of
  // unknown alignment moves right. Centring -1.5 in 9 leaves five fill characters, two before and
  // three after. A width below the text length cuts nothing. NaN takes no plus sign, yet is padded
  // with zeros. Width counts characters, not bytes, hence three 0xE9 fills after "1.0".
  const Case cases[] = {
      {1.0, Form::Display, opts(-1, flags::PLUS_SIGN), "+1"},
      {0.0, Form::Display, opts(-1, flags::PLUS_SIGN), "+0"},
      {NaN, Form::Display, opts(-1, flags::PLUS_SIGN), "NaN"},
      {INF, Form::Display, opts(-1, flags::PLUS_SIGN), "+inf"},
      {1.0, Form::LowerExp, opts(-1, flags::PLUS_SIGN), "+1e0"},
      {-1.5, Form::Display, opts(8, flags::ZERO_PAD), "-00001.5"},
      {1.5, Form::Display, opts(8, flags::ZERO_PAD | flags::PLUS_SIGN), "+00001.5"},
      {-1.5, Form::Display, opts(8, flags::ZERO_PAD, '*', Alignment::Left), "-00001.5"},
      {NaN, Form::Display, opts(5, flags::ZERO_PAD), "00NaN"},
      {-INF, Form::Display, opts(6, flags::ZERO_PAD), "-00inf"},
      {-1.5, Form::Display, opts(3, flags::ZERO_PAD), "-1.5"},
      {-1.5, Form::Display, opts(8, 0), "    -1.5"},
      {-1.5, Form::Display, opts(8, 0, '*', Alignment::Left), "-1.5****"},
      {-1.5, Form::Display, opts(9, 0, '*', Alignment::Center), "**-1.5***"},
      {1e-7, Form::Display, opts(12, 0, '_'), "___0.0000001"},
      {1234.5, Form::LowerExp, opts(10, flags::ZERO_PAD), "001.2345e3"},
      {1e-10, Form::LowerExp, opts(8, 0, ' ', Alignment::Right), "   1e-10"},
      {1.0, Form::Debug, opts(6, 0, 0xE9, Alignment::Left), "1.0\u00e9\u00e9\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt64(c.v, c.form, c.opts), c.want) << c.v << " w" << c.opts.width;

  // Rounding comes before padding: -3.14159 becomes the five characters -3.14, then five zeros
  // bring it to ten.
  Opts zp = opts(10, flags::ZERO_PAD);
  zp.precision = 2;
  EXPECT_EQ(fmt64(-3.14159, Form::Display, zp), "-000003.14");
}

TEST(Flt2dec, PaddingRestoresOptionsAndStopsAtSinkError) {
  std::string out;
  // The formatter is built here rather than through render so that its options can be read back
  // after the call.
  keel::fmt::Formatter f(&out, &test_fmt::STRING_SINK);
  f.set_width(true, 8);
  f.set_flags(flags::ZERO_PAD);
  f.set_fill('*');
  f.set_align(Alignment::Center);
  ASSERT_TRUE(keel::fmt::float_display_f64(-2.5, f).is_ok());
  EXPECT_EQ(out, "-00002.5");
  // Zero padding had to ignore this fill and alignment to produce the text above. Both must hold
  // the caller's values again afterwards, or the next write through the same formatter would be
  // padded differently.
  EXPECT_EQ(f.fill(), u32('*'));
  EXPECT_EQ(f.align(), Alignment::Center);

  // A sink that fails after a budget of writes: the error propagates and nothing follows it.
  struct Failing {
    // Number of writes that still succeed.
    int budget;
    std::string text;
  };
  // Static storage lets the write_char lambda name the table without capturing it. A lambda with a
  // capture could not convert to the plain function pointer the table holds.
  static const keel::fmt::WriteVTable FAILING{
      nullptr, 0, 1,
      [](void* s, const char* p, size_t n) {
        auto* st = static_cast<Failing*>(s);
        // The count is tested before it is lowered, so a budget of 0 fails on the first write. It
        // then stays below zero, so later writes fail too and cannot add text after the error.
        if (st->budget-- <= 0) return keel::fmt::ERR;
        st->text.append(p, n);
        return keel::fmt::OK;
      },
      [](void* s, keel::u32 c) { return keel::fmt::default_write_char(s, &FAILING, c); }, nullptr};
  for (int budget = 0; budget < 4; ++budget) {
    Failing st{budget, {}};
    keel::fmt::Formatter g(&st, &FAILING);
    // The width exceeds the nine characters of -0.015625, so padding is written as well as the
    // number and the error can strike in either.
    g.set_width(true, 12);
    EXPECT_TRUE(keel::fmt::float_display_f64(-0.015625, g).is_err()) << budget;
    EXPECT_EQ(st.text, std::string("    -0.015625").substr(0, st.text.size()));
  }
}

TEST(Flt2dec, F32) {
  // Holds a float, so that each value reaches fmt32 without passing through a double.
  struct C32 {
    float v;
    Form form;
    Opts opts;
    const char* want;
  };
  // Without a precision, digits stop as soon as they identify the float: FLT_MAX prints eight
  // digits and then zeros. With one, the exact value shows, as in 0.3000000119 for 0.3f.
  // 9.999999e-5f lies just below 1e-4 and so checks the Debug changeover from the other side.
  const C32 cases[] = {
      {0.1f, Form::Display, {}, "0.1"},
      {16777216.0f, Form::Display, {}, "16777216"},
      {FLT_MAX, Form::Display, {}, "340282350000000000000000000000000000000"},
      {FLT_MAX, Form::Debug, {}, "3.4028235e38"},
      {1e-45f, Form::Debug, {}, "1e-45"},
      {FLT_MIN, Form::LowerExp, {}, "1.1754944e-38"},
      {1e16f, Form::Debug, {}, "1e16"},
      {1e15f, Form::Debug, {}, "1000000000000000.0"},
      {1e-4f, Form::Debug, {}, "0.0001"},
      {9.999999e-5f, Form::Debug, {}, "9.999999e-5"},
      {0.3f, Form::Display, prec(10), "0.3000000119"},
      {1e-45f, Form::Display, prec(50), "0.00000000000000000000000000000000000000000000140130"},
      {2.5f, Form::LowerExp, prec(0), "2e0"},
      {-0.0f, Form::Debug, {}, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), Form::Debug, {}, "NaN"},
  };
  for (const C32& c : cases) EXPECT_EQ(fmt32(c.v, c.form, c.opts), c.want) << c.v;
}

// Floats through the compile-time front end: every placeholder option reaches the renderers.
TEST(Flt2dec, FrontEnd) {
  hesk_test::RecordingSink sink;
  // 2.675 gives 2.67 because the nearest double lies slightly below the tie. In the expected text,
  // the first of the three spaces before 1e20 belongs to the format string; centring four
  // characters in nine adds two before and three after.
  ASSERT_TRUE((keel::fmt::write_to<"{} {:?} {:e} {:E} {:.2} {:+} {:08.3} {:<7}| {:^9?}|{:.1e}">(
                   sink, 0.1, 1.0, 1234.5, 0.00012f, 2.675, 1.0f, -3.14159, 1.5, 1e20, 9.96))
                  .is_ok());
  EXPECT_EQ(sink.out, "0.1 1.0 1.2345e3 1.2E-4 2.67 +1 -003.142 1.5    |   1e20   |1.0e1");
  hesk_test::RecordingSink star;
  // The star form takes two arguments, the precision 3 and then the value 2.0. The second
  // placeholder reads its precision from argument 0, the same 3, so 12.34567 is cut to three
  // places.
  ASSERT_TRUE((keel::fmt::write_to<"{:.*} {:.0$}">(star, 3, 2.0, 12.34567)).is_ok());
  EXPECT_EQ(star.out, "2.000 12.346");
}

TEST(Flt2dec, Decode) {
  using keel::num::flt2dec::decoder::Category;
  using keel::num::flt2dec::decoder::Decoded;
  using keel::num::flt2dec::decoder::decode;
  struct D {
    double v;
    Category cat;
    Decoded d;
  };
  // The expected fields are a scaled significand, the distances to the lower and upper rounding
  // bounds, the binary exponent and whether the bounds themselves belong to the interval. For 1.0,
  // 2^54 x 2^-54 is the value; doubles just below it lie half as far apart as those above, so the
  // distances are 1 and 2. For 1.5 both are 1. The flag follows the parity of the significand:
  // true for 1.5, false for the odd one right after 1.0.
  const D cases[] = {
      {1.0, Category::Finite, {1ull << 54, 1, 2, -54, true}},
      {1.5, Category::Finite, {3ull << 52, 1, 1, -53, true}},
      {std::nextafter(1.0, 2.0), Category::Finite, {((1ull << 52) + 1) * 2, 1, 1, -53, false}},
      {5e-324, Category::Finite, {2, 1, 1, -1075, false}},
      {1e-323, Category::Finite, {4, 1, 1, -1075, true}},
      {DBL_MIN, Category::Finite, {1ull << 54, 1, 2, -1076, true}},
  };
  for (const D& c : cases) {
    auto r = decode(c.v);
    EXPECT_FALSE(r.negative);
    ASSERT_EQ(r.full.category, c.cat) << c.v;
    EXPECT_EQ(r.full.finite, c.d) << c.v;
  }
  // The sign is reported apart from the category, so negative zero is still the Zero category.
  EXPECT_TRUE(decode(-0.0).negative);
  EXPECT_EQ(decode(-0.0).full.category, Category::Zero);
  EXPECT_EQ(decode(-INF).full.category, Category::Infinite);
  EXPECT_EQ(decode(NaN).full.category, Category::Nan);
  EXPECT_EQ(decode(1.0f).full.finite, (Decoded{1ull << 25, 1, 2, -25, true}));
  EXPECT_EQ(decode(1e-45f).full.finite, (Decoded{2, 1, 1, -150, false}));
}

// Grisu declines rather than guess; where it answers it must agree with Dragon, and the
// combined generators must give the known digits.
TEST(Flt2dec, DigitGeneratorsOnHardValues) {
  using namespace keel::num::flt2dec::strategy;
  // The value is 0.digits x 10^exp, so 1.0 is the digit 1 with exponent 1.
  struct S {
    double v;
    const char* digits;
    int exp;
  };
  // 1e23 lies exactly half-way between two doubles, so the single digit 1 is right only because an
  // even significand includes its bounds. The literal ending in 993 cannot be held by a double and
  // is already rounded to 992 before decoding.
  const S shortest[] = {
      {1.0, "1", 1},
      {0.3, "3", 0},
      {1e23, "1", 24},
      {9007199254740993.0, "9007199254740992", 16},
      {5e-324, "5", -323},
      {DBL_MAX, "17976931348623157", 309},
      {DBL_MIN, "22250738585072014", -307},
      {2.2250738585072009e-308, "2225073858507201", -307},
      {1.7800590868057611e-307, "17800590868057611", -306},  // needs Dragon with an even significand
      {9.5e-5, "95", -4},
  };
  for (const S& c : shortest) {
    auto d = flt2dec::decoder::decode(c.v).full.finite;
    // Seventeen digits are enough to identify any double, so the shortest forms need no larger
    // buffer.
    u8 buf[17], buf2[17];
    auto r = flt2dec::format_shortest(d, buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), c.digits) << c.v;
    EXPECT_EQ(r.exp, c.exp) << c.v;
    auto dr = dragon::format_shortest(d, buf2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf2), dr.len), c.digits) << c.v;
    // This overwrites Dragon's digits, which is why they are compared first. An empty answer is
    // accepted, as Grisu may decline.
    auto g = grisu::format_shortest_opt(d, buf2);
    if (g.is_some()) EXPECT_EQ(std::string(reinterpret_cast<char*>(buf2), g->len), c.digits) << c.v;
  }

  // Two bounds stop exact generation: ndigits is the buffer length, and limit is the decimal
  // position below which no digit is produced. Rows with INT16_MIN leave the stop to the length;
  // rows with 1024 leave it to the limit.
  struct X {
    double v;
    int ndigits;
    short limit;
    const char* digits;
    int exp;
  };
  // 9.999 with limit -2 rounds up to 0.1000 x 10^2, one digit more than 9.99 would have, so the
  // digit count can grow with a carry. With a length of 1 the count cannot grow, and 9.5 becomes
  // the digit 1 with exponent 2.
  const X exact[] = {
      {0.125, 1024, -2, "12", 0},  // tie, even kept
      {0.375, 1024, -2, "38", 0},  // tie, odd rounded up
      {0.5, 1024, 0, "", 0},       // tie with no digit kept
      {0.6, 1024, 0, "1", 1},      // rounds up into the limit position
      {0.04, 1024, 0, "", -1},     // far below the limit
      {9.999, 1024, -2, "1000", 2},
      {9.5, 1, INT16_MIN, "1", 2},
      {1.0, 5, INT16_MIN, "10000", 1},
      {0.1, 20, INT16_MIN, "10000000000000000555", 0},
      {5e-324, 3, INT16_MIN, "494", -323},
  };
  for (const X& c : exact) {
    auto d = flt2dec::decoder::decode(c.v).full.finite;
    u8 buf[1024], buf2[1024];
    auto r = flt2dec::format_exact(d, keel::Slice<u8>(buf, c.ndigits), c.limit);
    auto dr = dragon::format_exact(d, keel::Slice<u8>(buf2, c.ndigits), c.limit);
    // An exponent at or below the limit means that no digit was kept. The generators need only
    // agree on that, not on the exact exponent, so digits and exponent are left uncompared.
    if (c.exp <= c.limit) {
      EXPECT_LE(r.exp, c.limit) << c.v;
      EXPECT_LE(dr.exp, c.limit) << c.v;
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), c.digits) << c.v;
    EXPECT_EQ(r.exp, c.exp) << c.v;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf2), dr.len), c.digits) << c.v;
    EXPECT_EQ(dr.exp, c.exp) << c.v;
  }
}

// Writes the pieces straight to the sink, so no width or fill can affect the assembly checks.
std::string parts_text(const keel::num::fmt::Formatted& f) {
  return render([&](keel::fmt::Formatter& fm) { return keel::fmt::write_formatted_parts(fm.sink(), f); });
}

TEST(Flt2dec, Assembly) {
  using keel::num::fmt::Formatted;
  using keel::num::fmt::Part;
  // The text is rendered inside the lambda, while the local array the pieces were built in is
  // still alive.
  auto dec = [](const char* digits, short exp, usize frac) {
    Part parts[4];
    auto p = flt2dec::digits_to_dec_str(
        keel::Slice<const u8>(reinterpret_cast<const u8*>(digits), strlen(digits)), exp, frac, parts);
    return parts_text(Formatted{"", p});
  };
  // The digits stand for 0.123 x 10^exp, so exponent -2 puts two zeros after the point. The last
  // argument is a minimum of fractional digits: 7 extends 0.00123 with two zeros, while 0 removes
  // nothing.
  EXPECT_EQ(dec("123", -2, 0), "0.00123");
  EXPECT_EQ(dec("123", -2, 7), "0.0012300");
  EXPECT_EQ(dec("123", 0, 0), "0.123");
  EXPECT_EQ(dec("123", 1, 0), "1.23");
  EXPECT_EQ(dec("123", 1, 4), "1.2300");
  EXPECT_EQ(dec("123", 3, 0), "123");
  EXPECT_EQ(dec("123", 3, 2), "123.00");
  EXPECT_EQ(dec("123", 5, 1), "12300.0");

  // The minimum here counts all significant digits, the leading one included: "1" with 3 gives
  // 1.00. The printed exponent is one less than e, because the point moves from before the first
  // digit to after it.
  auto exp = [](const char* digits, short e, usize min, bool upper) {
    Part parts[6];
    auto p = flt2dec::digits_to_exp_str(
        keel::Slice<const u8>(reinterpret_cast<const u8*>(digits), strlen(digits)), e, min, upper, parts);
    return parts_text(Formatted{"-", p});
  };
  EXPECT_EQ(exp("1", 1, 0, false), "-1e0");
  EXPECT_EQ(exp("1", 1, 3, false), "-1.00e0");
  EXPECT_EQ(exp("123", 5, 0, true), "-1.23E4");
  EXPECT_EQ(exp("123", -4, 5, false), "-1.2300e-5");
  EXPECT_EQ(exp("5", -323, 0, false), "-5e-324");

  // Zero runs longer than a chunk and every width of a number piece.
  Part parts[] = {Part::zero(130), Part::copy("|"), Part::number(7), Part::number(99), Part::number(65535)};
  std::string text = parts_text(Formatted{"+", keel::Slice<const Part>(parts, 5)});
  EXPECT_EQ(text, "+" + std::string(130, '0') + "|79965535");
  // The length must come out the same without rendering: 1 for the sign, 130 zeros, 1 for the bar,
  // then 1, 2 and 5 for the numbers, 140 in all.
  EXPECT_EQ((Formatted{"+", keel::Slice<const Part>(parts, 5)}.len_chars()), text.size());

  // The Formatter's own padding of pieces: width, alignment and sign-aware zero padding.
  Part small[] = {Part::copy("1.5"), Part::zero(2)};
  // Refers to the pieces in small through a slice, so that array has to outlive it.
  const Formatted f{"-", keel::Slice<const Part>(small, 2)};
  auto padded = [&](hesk_test::Spec spec) {
    return render([&](keel::fmt::Formatter& fm) { return fm.pad_formatted_parts(f); }, spec);
  };
  EXPECT_EQ(padded({}), "-1.500");
  EXPECT_EQ(padded({.width = 9}), "   -1.500");
  EXPECT_EQ(padded({.width = 9, .align = Alignment::Left}), "-1.500   ");
  EXPECT_EQ(padded({.width = 9, .flags = keel::fmt::flags::ZERO_PAD}), "-0001.500");
}

TEST(Flt2dec, CachedPowersApproximateTheirPowersOfTen) {
  using keel::num::bignum::Big32x40;
  using namespace keel::num::flt2dec::strategy;
  for (const grisu::CachedPow10& c : grisu::CACHED_POW10) {
    // The top bit must be set, so each cached significand uses its full 64 bits.
    ASSERT_GE(c.f, 1ull << 63);
    // |f x 2^e - 10^k| <= 2^(e-1), compared as integers after clearing the denominators.
    Big32x40 lhs = Big32x40::from_u64(c.f), rhs = Big32x40::from_small(1), tol = Big32x40::from_small(1);
    // Both sides of the bound are doubled so that the tolerance of half a unit becomes the integer
    // 1 x 2^e.
    lhs.mul_pow2(1);
    if (c.k >= 0) dragon::mul_pow10(rhs, c.k);
    else {
      // A negative k would make 10^k a fraction. Multiplying the approximation and the tolerance
      // by 10^-k instead leaves 1 on the right-hand side.
      dragon::mul_pow10(lhs, -c.k);
      dragon::mul_pow10(tol, -c.k);
    }
    if (c.e >= 0) {
      lhs.mul_pow2(c.e);
      tol.mul_pow2(c.e);
      rhs.mul_pow2(1);
    } else {
      // For a negative e both sides are multiplied by 2^-e, which cancels the power on lhs and
      // tol. The right side takes that factor and the doubling together, hence 1 - e.
      rhs.mul_pow2(1 - c.e);
    }
    // The numbers are unsigned and sub panics on a borrow, so the smaller is taken from the
    // larger.
    Big32x40 diff = lhs >= rhs ? lhs : rhs;
    diff.sub(lhs >= rhs ? rhs : lhs);
    EXPECT_LE(diff, tol) << c.k;
  }
  // Every binary exponent a float can bring lands in the Grisu window.
  for (int e = -1137; e <= 961; ++e) {
    // The requested range is the window of the check below solved for the cached exponent: ALPHA
    // <= e + cached + 64 <= GAMMA.
    auto cp = grisu::cached_power(keel::i16(grisu::ALPHA - e - 64), keel::i16(grisu::GAMMA - e - 64));
    int scaled = e + cp.fp.e + 64;
    ASSERT_TRUE(scaled >= grisu::ALPHA && scaled <= grisu::GAMMA) << e;
  }
}

TEST(Flt2dec, Bignum) {
  using keel::num::bignum::Big32x40;
  // Shows the value in hexadecimal, highest 32-bit word first without leading zeros and each lower
  // word as eight digits, so the word layout can be checked as text.
  auto debug = [](const Big32x40& b) { return render([&](keel::fmt::Formatter& f) { return b.fmt_debug(f); }); };
  EXPECT_EQ(debug(Big32x40::from_small(0)), "0x0");
  EXPECT_EQ(debug(Big32x40::from_u64(0x123456789abcdefull)), "0x1234567_89abcdef");
  Big32x40 x = Big32x40::from_u64(1);
  x.mul_pow2(100);
  EXPECT_EQ(debug(x), "0x10_00000000_00000000_00000000");
  EXPECT_EQ(x.bit_length(), 101u);
  EXPECT_TRUE(x.get_bit(100));
  // 2^100 x 5^30 equals 10^30 x 2^70, which is how a product with a power of ten arises without
  // multiplying by ten.
  x.mul_pow5(30).mul_small(7).add_small(0xFFFFFFFF);
  // 7 x 10^30 x 2^70 + 2^32 - 1, reduced by division to small quotients and remainders.
  Big32x40 y = x;
  EXPECT_EQ(y.div_rem_small(1000), 295u);  // (2^32 - 1) % 1000
  Big32x40 q, r;
  Big32x40 d = Big32x40::from_u64(1);
  d.mul_pow2(70);
  // The product is a multiple of 2^70 and the added 2^32 - 1 is smaller than 2^70, so the quotient
  // is exactly 7 x 10^30 and the remainder exactly the added part.
  x.div_rem(d, q, r);
  Big32x40 want = Big32x40::from_small(7);
  keel::num::flt2dec::strategy::dragon::mul_pow10(want, 30);
  want.mul_pow2(0);
  Big32x40 t = Big32x40::from_small(1);
  t.mul_pow5(30).mul_pow2(30).mul_small(7);  // 7 x 10^30
  EXPECT_EQ(q, t);
  EXPECT_EQ(r, Big32x40::from_u64(0xFFFFFFFF));
  // Multiplication by a digit span equals repeated small multiplication.
  Big32x40 a = Big32x40::from_u64(0xFFFFFFFFFFFFFFFFull), b = a;
  const keel::u32 m[] = {0xFFFFFFFF, 0xFFFFFFFF};
  a.mul_digits(keel::Slice<const keel::u32>(m, 2));
  Big32x40 c = b;
  // The two-word factor is split as m x 2^32 + m, so shifting one partial product by a word and
  // adding the other gives the same result. The second product works on a temporary copy because
  // mul_small changes its object, and b is compared again at the end.
  c.mul_small(0xFFFFFFFF).mul_pow2(32).add(Big32x40(b).mul_small(0xFFFFFFFF));
  EXPECT_EQ(a, c);
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1, a value that needs carries through all four words.
  EXPECT_EQ(debug(a), "0xffffffff_fffffffe_00000000_00000001");
  Big32x40 s = a;
  s.sub(c);
  EXPECT_TRUE(s.is_zero());
  EXPECT_LT(b, a);
}

TEST(Flt2decDeathTest, BignumAssertions) {
  using keel::num::bignum::Big32x40;
  // Subtraction requires the left side to be at least as large as the right; a negative result has
  // no representation and panics instead of wrapping.
  HESK_EXPECT_PANIC(Big32x40::from_small(1).sub(Big32x40::from_small(2)), "assertion failed: noborrow");
  Big32x40 q, r;
  // The parentheses are escaped because the expected message is matched as a regular expression.
  HESK_EXPECT_PANIC(Big32x40::from_small(1).div_rem(Big32x40::from_small(0), q, r), "assertion failed: !d.is_zero\\(\\)");
}

}  // namespace
