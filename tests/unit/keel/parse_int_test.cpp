// Integer parsing: every width and signedness, radixes, error kinds and their texts, the
// non-zero types, huge inputs, and narrowing conversions.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "keel/num/parse.h"
#include "unit/support/render.h"

namespace {

using keel::num::from_str_radix;
using keel::num::IntErrorKind;
using keel::num::NonZero;
using keel::num::ParseIntError;
using K = IntErrorKind;

// Parses from a heap block of exactly the text's length (reads past it are caught by ASan).
template <class T>
keel::Result<T, ParseIntError> parse(const std::string& s, unsigned radix = 10) {
  // The block has at least one byte even for empty text, while the Str below still gets the true
  // length, so "" reaches the parser as an empty view.
  std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
  std::memcpy(p.get(), s.data(), s.size());
  // The heap block is freed on return, so the result must hold a value or an error kind and no
  // view into the text.
  return from_str_radix<T>(keel::Str(p.get(), s.size()), radix);
}

// Decimal text of a value, written by hand for the 128-bit types because std::to_string has no
// overload for them.
template <class T>
std::string text(T v) {
  if constexpr (sizeof(T) == 16) {
    bool neg = v < 0;
    // The magnitude is taken in unsigned arithmetic, because the smallest i128 has no positive
    // counterpart: 0 - (-2^127) wraps to exactly 2^127.
    unsigned __int128 u = neg ? (unsigned __int128)0 - (unsigned __int128)v : (unsigned __int128)v;
    std::string s;
    // Digits come out lowest first, so each goes in at the front. Testing after the body makes
    // zero print as "0" instead of an empty string.
    do {
      s.insert(s.begin(), char('0' + int(u % 10)));
      u /= 10;
    } while (u);
    return neg ? "-" + s : s;
  } else {
    // The one-byte types promote to int here, so they print as numbers and not as characters.
    return std::to_string(v);
  }
}

// Text one past the maximum / minimum: the last digit raised (or a digit appended).
std::string bump(std::string s) {
  // Carries through trailing nines from the right: "255" gives "256", "-128" gives "-129", and
  // "-99" becomes "-00" and then "-100". The text must hold some character other than '9', or the
  // index would run off the front.
  size_t i = s.size() - 1;
  while (s[i] == '9') s[i--] = '0';
  if (s[i] == '-' ) s.insert(i + 1, "1");
  else ++s[i];
  return s;
}

// Runs the same boundary checks for one integer type. The expected limits are computed here and
// turned into text by the helpers above, so no width needs its own table.
template <class T>
void check_width() {
  SCOPED_TRACE(sizeof(T) * 8);
  // Depending on the language mode, numeric_limits may not be specialised for __int128, so the
  // signed 128-bit type is named explicitly.
  constexpr bool SIGNED = std::numeric_limits<T>::is_signed || std::is_same_v<T, keel::i128>;
  // The 128-bit maxima are built from bits for the same reason: all ones for unsigned, and all
  // ones shifted right by one, 2^127 - 1, for signed.
  const T max = std::is_same_v<T, keel::u128> ? T(~(keel::u128)0)
                : std::is_same_v<T, keel::i128> ? T(~(keel::u128)0 >> 1)
                                                 : std::numeric_limits<T>::max();
  // Negating max first keeps the arithmetic in range; for i8 this is -127 - 1 = -128.
  const T min = SIGNED ? T(-max - 1) : T(0);
  EXPECT_EQ(parse<T>(text(max)).value(), max);
  EXPECT_EQ(parse<T>("+" + text(max)).value(), max);
  EXPECT_EQ(parse<T>(text(min)).value(), min);
  EXPECT_EQ(parse<T>(bump(text(max))).error().kind, K::PosOverflow);
  // An appended zero multiplies by ten, so for u8 this parses 2550, which is too large by a whole
  // digit and not just by one.
  EXPECT_EQ(parse<T>(text(max) + "0").error().kind, K::PosOverflow);
  // Overflow has to depend on the value and not on the digit count, so leading zeros far beyond
  // the type's width still give the maximum.
  EXPECT_EQ(parse<T>("0000000000000000000000000000000000000000000000000" + text(max)).value(), max);
  if (SIGNED) {
    EXPECT_EQ(parse<T>(bump(text(min))).error().kind, K::NegOverflow);
    EXPECT_EQ(parse<T>(text(min) + "0").error().kind, K::NegOverflow);
    EXPECT_EQ(parse<T>("-0").value(), T(0));
    EXPECT_EQ(parse<T>("-1").value(), T(-1));
  } else {
    // An unsigned type has no minus sign in its grammar, so '-' counts as a bad digit, even before
    // a zero, and NegOverflow does not arise.
    EXPECT_EQ(parse<T>("-0").error().kind, K::InvalidDigit);
    EXPECT_EQ(parse<T>("-1").error().kind, K::InvalidDigit);
  }
  // Hexadecimal at the unchecked-loop boundary (2 digits per byte) and just beyond it.
  std::string ff(sizeof(T) * 2, 'f');
  // For i8 the texts are "7f" = 127, "ff" = 255 (too large), "-80" = -128 and "-ff" = -255 (too
  // small).
  if (SIGNED) {
    EXPECT_EQ(parse<T>("7" + ff.substr(1), 16).value(), max);
    EXPECT_EQ(parse<T>(ff, 16).error().kind, K::PosOverflow);
    EXPECT_EQ(parse<T>("-8" + std::string(sizeof(T) * 2 - 1, '0'), 16).value(), min);
    EXPECT_EQ(parse<T>("-" + ff, 16).error().kind, K::NegOverflow);
  } else {
    // For u8, "ff" = 255 just fits, while the three digits "100" = 256 do not.
    EXPECT_EQ(parse<T>(ff, 16).value(), max);
    EXPECT_EQ(parse<T>("1" + std::string(sizeof(T) * 2, '0'), 16).error().kind, K::PosOverflow);
  }
  // In binary, a one followed by as many zeros as the type has bits is 2^bits, the first power
  // that no longer fits: 256 for u8.
  EXPECT_EQ(parse<T>("1" + std::string(sizeof(T) * 8, '0'), 2).error().kind, K::PosOverflow);
  // SIGNED counts as 1 here and leaves out the sign bit, so the largest power of two that fits is
  // 128 for u8 and 64 for i8.
  EXPECT_EQ(parse<T>("1" + std::string(sizeof(T) * 8 - 1 - SIGNED, '0'), 2).value(),
            T(T(1) << (sizeof(T) * 8 - 1 - SIGNED)));
  // Non-zero form: zero is its own error, everything else as above.
  EXPECT_EQ(parse<NonZero<T>>("0").error().kind, K::Zero);
  // A signed type accepts the sign and then finds the value zero; an unsigned one already fails at
  // the sign, before the zero check.
  EXPECT_EQ(parse<NonZero<T>>("-0").error().kind, SIGNED ? K::Zero : K::InvalidDigit);
  EXPECT_EQ(parse<NonZero<T>>("").error().kind, K::Empty);
  EXPECT_EQ(parse<NonZero<T>>(text(max)).value().get(), max);
  EXPECT_EQ(parse<NonZero<T>>(bump(text(max))).error().kind, K::PosOverflow);
}

TEST(ParseInt, EveryWidth) {
  check_width<keel::u8>();
  check_width<keel::u16>();
  check_width<keel::u32>();
  check_width<keel::u64>();
  check_width<keel::u128>();
  check_width<keel::i8>();
  check_width<keel::i16>();
  check_width<keel::i32>();
  check_width<keel::i64>();
  check_width<keel::i128>();
}

TEST(ParseInt, Grammar) {
  struct C {
    const char* text;
    unsigned radix;
    keel::i64 value;  // when kind is absent
    int kind;         // -1: success, else IntErrorKind
  };
  // The leftmost failure decides the kind: twenty nines overflow i64 before the trailing x is
  // reached, while a leading x is reported first. A sign with no digits is InvalidDigit, not
  // Empty, and a "0x" prefix is not skipped.
  const C cases[] = {
      {"", 10, 0, int(K::Empty)},
      {"+", 10, 0, int(K::InvalidDigit)},
      {"-", 10, 0, int(K::InvalidDigit)},
      {"+5", 10, 5, -1},
      {"-5", 10, -5, -1},
      {"++5", 10, 0, int(K::InvalidDigit)},
      {"+-5", 10, 0, int(K::InvalidDigit)},
      {"-+5", 10, 0, int(K::InvalidDigit)},
      {"12a", 10, 0, int(K::InvalidDigit)},
      {" 1", 10, 0, int(K::InvalidDigit)},
      {"1 ", 10, 0, int(K::InvalidDigit)},
      {"1_000", 10, 0, int(K::InvalidDigit)},
      {"99999999999999999999x", 10, 0, int(K::PosOverflow)},
      {"-99999999999999999999x", 10, 0, int(K::NegOverflow)},
      {"x99999999999999999999", 10, 0, int(K::InvalidDigit)},
      {"ff", 16, 255, -1},
      {"FF", 16, 255, -1},
      {"fg", 16, 0, int(K::InvalidDigit)},
      {"zz", 36, 35 * 36 + 35, -1},
      {"ZZ", 36, 35 * 36 + 35, -1},
      {"102", 2, 0, int(K::InvalidDigit)},
      {"-101", 2, -5, -1},
      {"777", 8, 511, -1},
      {"8", 8, 0, int(K::InvalidDigit)},
      {"\xd9\xa3", 10, 0, int(K::InvalidDigit)},  // an Arabic-Indic digit
      {"0x10", 16, 0, int(K::InvalidDigit)},
  };
  for (const C& c : cases) {
    auto r = parse<keel::i64>(c.text, c.radix);
    // The ASSERT lines stop the test before value() or error() is called on a result that holds
    // the other alternative.
    if (c.kind < 0) {
      ASSERT_TRUE(r.is_ok()) << c.text;
      EXPECT_EQ(r.value(), c.value) << c.text;
    } else {
      ASSERT_TRUE(r.is_err()) << c.text;
      EXPECT_EQ(int(r.error().kind), c.kind) << c.text;
    }
  }
  EXPECT_EQ(parse<keel::i8>("128").error().kind, K::PosOverflow);
  EXPECT_EQ(parse<keel::i8>("-129").error().kind, K::NegOverflow);
  EXPECT_EQ(parse<keel::i8>("-128").value(), -128);
  EXPECT_EQ(parse<keel::u8>("256").error().kind, K::PosOverflow);
  // Millions of digits: leading zeros are fine, anything more overflows at once.
  EXPECT_EQ(parse<keel::u8>(std::string(2'000'000, '0') + "255").value(), 255);
  EXPECT_EQ(parse<keel::u64>(std::string(2'000'000, '9')).error().kind, K::PosOverflow);
  EXPECT_EQ(parse<keel::i32>("-" + std::string(2'000'000, '1')).error().kind, K::NegOverflow);
}

TEST(ParseInt, LibraryInstancesAndFrontEnd) {
  EXPECT_EQ(keel::num::nonzero_u32_from_str("42").value().get(), 42u);
  EXPECT_EQ(keel::num::nonzero_i8_from_str("-128").value().get(), -128);
  EXPECT_EQ(keel::num::nonzero_usize_from_str("0").error().kind, K::Zero);
  EXPECT_EQ(keel::num::nonzero_u128_from_str("340282366920938463463374607431768211455").value().get(),
            ~(keel::u128)0);
  EXPECT_EQ(keel::num::u64_from_str_radix_16("7f0000400000").value(), 0x7f0000400000u);
  // Seventeen hex digits, a one and sixteen zeros, make 2^64, one more than u64 can hold.
  EXPECT_EQ(keel::num::u64_from_str_radix_16("10000000000000000").error().kind, K::PosOverflow);
  EXPECT_EQ(keel::num::parse<int>("-17").value(), -17);
  EXPECT_EQ(keel::num::parse<NonZero<keel::u16>>("65535").value().get(), 65535);
  EXPECT_EQ(keel::num::parse<unsigned long long>("18446744073709551615").value(), ~0ull);
  // The front end also takes a floating-point type, so it is not limited to the integer parser.
  EXPECT_EQ(keel::num::parse<double>("2.5").value(), 2.5);

  // These are evaluated by the compiler, so parsing has to stay usable in constant expressions; a
  // regression breaks the build instead of a test run.
  static_assert(keel::num::parse<int>("123").value() == 123);
  static_assert(keel::num::from_str_radix<keel::u8>("ff", 16).value() == 255);
}

TEST(ParseInt, ErrorTexts) {
  struct C {
    K kind;
    const char* display;
    const char* debug;
  };
  const C cases[] = {
      {K::Empty, "cannot parse integer from empty string", "ParseIntError { kind: Empty }"},
      {K::InvalidDigit, "invalid digit found in string", "ParseIntError { kind: InvalidDigit }"},
      {K::PosOverflow, "number too large to fit in target type", "ParseIntError { kind: PosOverflow }"},
      {K::NegOverflow, "number too small to fit in target type", "ParseIntError { kind: NegOverflow }"},
      {K::Zero, "number would be zero for non-zero type", "ParseIntError { kind: Zero }"},
  };
  for (const C& c : cases) {
    ParseIntError e{c.kind};
    EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return e.fmt_display(f); }), c.display);
    EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return e.fmt_debug(f); }), c.debug);
  }
  hesk_test::Spec spec;
  // The message is 29 characters long, so right alignment in width 32 puts three fill dots in
  // front of it.
  spec.width = 32;
  spec.align = keel::fmt::Alignment::Right;
  spec.fill = '.';
  EXPECT_EQ(hesk_test::render([](keel::fmt::Formatter& f) { return ParseIntError{K::InvalidDigit}.fmt_display(f); }, spec),
            "...invalid digit found in string");
  // Resetting the spec drops the width and fill, which would otherwise carry over into the
  // alternate form.
  spec = {};
  spec.flags = keel::fmt::flags::ALTERNATE;
  EXPECT_EQ(hesk_test::render([](keel::fmt::Formatter& f) { return ParseIntError{K::Zero}.fmt_debug(f); }, spec),
            "ParseIntError {\n    kind: Zero,\n}");

  keel::num::TryFromIntError t;
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return t.fmt_display(f); }),
            "out of range integral type conversion attempted");
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return t.fmt_debug(f); }), "TryFromIntError(())");
}

TEST(ParseInt, TryFrom) {
  using keel::num::try_from;
  EXPECT_EQ(try_from<keel::u8>(255).value(), 255);
  EXPECT_TRUE(try_from<keel::u8>(256).is_err());
  // A plain cast would wrap -1 to 255, which fits u8, so the sign of the source has to be checked
  // as well as the size.
  EXPECT_TRUE(try_from<keel::u8>(-1).is_err());
  EXPECT_EQ(try_from<keel::i8>(keel::u64(127)).value(), 127);
  EXPECT_TRUE(try_from<keel::i8>(keel::u64(128)).is_err());
  EXPECT_TRUE(try_from<keel::u64>(keel::i64(-1)).is_err());
  // Shifting 128 one bits right by 65 leaves 63 of them, which is exactly the i64 maximum.
  EXPECT_EQ(try_from<keel::i64>(~(keel::u128)0 >> 65).value(), INT64_MAX);
}

TEST(ParseIntDeathTest, RadixOutOfRange) {
  // 37 and 1 are the nearest values outside the accepted range; the grammar cases above use both
  // ends, 2 and 36. The brackets are escaped because the expected text is matched as a pattern.
  HESK_EXPECT_PANIC((void)parse<keel::u32>("1", 37), "from_str_radix_int: must lie in the range `\\[2, 36\\]` - found 37");
  HESK_EXPECT_PANIC((void)parse<keel::u32>("1", 1), "found 1");
}

}  // namespace
