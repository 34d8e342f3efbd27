// Character conversions, encoding, case mapping iterators, UTF-16 decoding and their errors.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <string>
#include <vector>

#include "keel/char/case.h"
#include "keel/char/decode.h"
#include "keel/char/methods.h"
#include "keel/str/parse.h"
#include "text_util.h"
#include "unit/support/render.h"

using keel::u16;
using keel::u32;
using keel::u8;
using keel::fmt::Formatter;
using hesk_test::render;

namespace {

TEST(CharFromU32, RejectsSurrogatesAndValuesAboveTheRange) {
  // The rows bracket both forbidden areas: the surrogates 0xD800 to 0xDFFF, with the valid
  // neighbours 0xD7FF and 0xE000, and all values from 0x110000 up.
  struct Case {
    u32 value;
    bool ok;
  } cases[] = {{0, true},        {0xD7FF, true},     {0xD800, false},     {0xDBFF, false}, {0xDC00, false},
               {0xDFFF, false},  {0xE000, true},     {0x10FFFF, true},    {0x110000, false},
               {0xFFFFFFFF, false}, {0x80000000, false}};
  for (const Case& c : cases) {
    // The Option and the Result form must agree on every row; the error is read only where one is
    // expected.
    EXPECT_EQ(keel::char_::from_u32(c.value).is_some(), c.ok) << std::hex << c.value;
    auto r = keel::char_::try_from_u32(c.value);
    EXPECT_EQ(r.is_ok(), c.ok);
    if (!c.ok)
      EXPECT_EQ(render([&](Formatter& f) { return r.error().fmt_display(f); }), "converted integer out of range for `char`");
  }
  // 0x100 is the first value that does not fit in a byte. The limit is that of u8 and not of
  // ASCII, so 0xFF still converts.
  auto narrow = keel::char_::try_into_u8(0x100);
  ASSERT_TRUE(narrow.is_err());
  EXPECT_EQ(render([&](Formatter& f) { return narrow.error().fmt_display(f); }), "unicode code point out of range");
  EXPECT_EQ(keel::char_::try_into_u8(0xFF).value(), 0xFF);
  EXPECT_TRUE(keel::char_::try_into_u16(0x10000).is_err());
}

TEST(CharParse, ExactlyOneCharacter) {
  // Two bytes, but one character: the length is judged in characters.
  EXPECT_EQ(keel::char_::from_str("\xC3\xA9").value(), 0xE9u);
  auto empty = keel::char_::from_str("");
  auto many = keel::char_::from_str("ab");
  EXPECT_EQ(render([&](Formatter& f) { return empty.error().fmt_display(f); }), "cannot parse char from empty string");
  EXPECT_EQ(render([&](Formatter& f) { return many.error().fmt_display(f); }), "too many characters in string");
  EXPECT_EQ(keel::str::parse_bool("true").value(), true);
  EXPECT_EQ(keel::str::parse_bool("false").value(), false);
  // The match is case-sensitive, so a capital T is enough to fail.
  auto bad = keel::str::parse_bool("True");
  EXPECT_EQ(render([&](Formatter& f) { return bad.error().fmt_display(f); }), "provided string was not `true` or `false`");
}

TEST(CharEncode, Utf16RoundTripsAndSurrogatePairs) {
  u16 buf[2];
  auto pair = keel::char_::encode_utf16(0x1F600, keel::Slice<u16>(buf, 2));
  ASSERT_EQ(pair.len, 2u);
  // Subtracting 0x10000 from 0x1F600 leaves 0xF600. Its upper ten bits, 0x3D, are added to 0xD800
  // and its lower ten, 0x200, to 0xDC00.
  EXPECT_EQ(buf[0], 0xD83D);
  EXPECT_EQ(buf[1], 0xDE00);
  for (u32 c : {0u, 0x41u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    auto units = keel::char_::encode_utf16(c, keel::Slice<u16>(buf, 2));
    // The decoder gets only the units just written. Given the whole buffer, it would read the
    // second unit left by the pair above and report it as unpaired after a one-unit character.
    keel::char_::DecodeUtf16 d(keel::Slice<const u16>(units.ptr, units.len));
    EXPECT_EQ(d.next()->value(), c);
    EXPECT_TRUE(d.next().is_none());
  }
}

TEST(CharEncodeDeathTest, TooSmallBufferPanicsWithTheSizes) {
  u8 small[2];
  u16 one[1];
  // The expected text is a regular expression, hence the escaped plus sign. U+20AC takes three
  // bytes in UTF-8 and the slice has two. In the next check the length passed to the slice is what
  // counts, not the size of the array behind it. The code point is printed with at least four
  // digits, as in U+0041.
  HESK_EXPECT_PANIC(keel::char_::encode_utf8(0x20AC, keel::BytesMut(small, 2)),
               "encode_utf8: need 3 bytes to encode U\\+20AC but buffer has just 2");
  HESK_EXPECT_PANIC(keel::char_::encode_utf8(0x41, keel::BytesMut(small, 0)),
               "encode_utf8: need 1 bytes to encode U\\+0041 but buffer has just 0");
  // The sizes in this message count u16 units: a pair needs two and the slice has one.
  HESK_EXPECT_PANIC(keel::char_::encode_utf16(0x10FFFF, keel::Slice<u16>(one, 1)),
               "encode_utf16: need 2 bytes to encode U\\+10FFFF but buffer has just 1");
}

TEST(DecodeUtf16, ReportsEachUnpairedSurrogate) {
  // The surrogates fail in three ways: 0xDE00 has no high half before it, the first 0xD800 is
  // followed by an ordinary unit, and the last one meets the end of input. The unit 0x62 after the
  // broken pair must not be swallowed; it still decodes to 98.
  const u16 units[] = {0x61, 0xD83D, 0xDE00, 0xDE00, 0xD800, 0x62, 0xD800};
  keel::char_::DecodeUtf16 d{keel::Slice<const u16>(units)};
  std::vector<std::string> got;
  // An error is an item like any other, so the loop goes on past it and ends only when the input
  // is used up.
  for (auto r = d.next(); r.is_some(); r = d.next()) {
    if (r->is_ok()) got.push_back(std::to_string(r->value()));
    else got.push_back(render([&](Formatter& f) { return r->error().fmt_display(f); }));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"97", "128512", "unpaired surrogate found: de00",
                                           "unpaired surrogate found: d800", "98", "unpaired surrogate found: d800"}));
}

TEST(CaseMappingIter, ExpandsAndIteratesFromBothEnds) {
  auto all = [](auto it) {
    std::vector<u32> v;
    for (auto c = it.next(); c.is_some(); c = it.next()) v.push_back(*c);
    return v;
  };
  // One character can map to as many as three here. U+01C5 is a titlecase letter and so changes in
  // both directions. A value without a mapping comes back unchanged, and that includes a surrogate
  // and a number above U+10FFFF.
  EXPECT_EQ(all(keel::char_::to_lowercase(0x130)), (std::vector<u32>{'i', 0x307}));
  EXPECT_EQ(all(keel::char_::to_uppercase(0xDF)), (std::vector<u32>{'S', 'S'}));
  EXPECT_EQ(all(keel::char_::to_uppercase(0x390)), (std::vector<u32>{0x399, 0x308, 0x301}));
  EXPECT_EQ(all(keel::char_::to_lowercase(0x1C5)), (std::vector<u32>{0x1C6}));
  EXPECT_EQ(all(keel::char_::to_uppercase(0x1C5)), (std::vector<u32>{0x1C4}));
  EXPECT_EQ(all(keel::char_::to_lowercase(0)), (std::vector<u32>{0}));
  EXPECT_EQ(all(keel::char_::to_lowercase(0xD800)), (std::vector<u32>{0xD800}));
  EXPECT_EQ(all(keel::char_::to_uppercase(0x110000)), (std::vector<u32>{0x110000}));
  auto up = keel::char_::to_uppercase(0x390);
  EXPECT_EQ(up.len(), 3u);
  EXPECT_EQ(*up.next_back(), 0x301u);
  // Taking U+0301 from the back leaves U+0399 and U+0308, whose UTF-8 bytes these are.
  EXPECT_EQ(render([&](Formatter& f) { return up.fmt_display(f); }), "\xCE\x99\xCC\x88");
}

TEST(CharClassification, AsciiAndTables) {
  using namespace keel::char_;
  EXPECT_TRUE(is_alphabetic('A') && is_alphabetic(0xE9) && is_alphabetic(0x4E00) && is_alphabetic(0x1C89));
  EXPECT_FALSE(is_alphabetic('0') || is_alphabetic(0) || is_alphabetic(0x110000));
  // Numeric is wider than the digits 0 to 9: it takes in the Arabic-Indic digit three and the
  // fraction one half.
  EXPECT_TRUE(is_numeric('7') && is_numeric(0x663) && is_numeric(0xBD));
  EXPECT_FALSE(is_numeric('a'));
  EXPECT_TRUE(is_lowercase('q') && is_lowercase(0x3C3) && !is_lowercase('Q'));
  EXPECT_TRUE(is_uppercase('Q') && is_uppercase(0x3A3) && !is_uppercase(0x3C3));
  // The values are the ends of the control ranges: 0x1F closes the first, 0x7F stands alone and
  // 0x9F closes the second, so 0xA0 is out.
  EXPECT_TRUE(is_control(0x1F) && is_control(0x7F) && is_control(0x9F) && !is_control(0xA0));
  EXPECT_TRUE(is_grapheme_extended(0x300) && is_grapheme_extended(0x301) && is_grapheme_extended(0x200C));
  EXPECT_FALSE(is_grapheme_extended(0x200D) || is_grapheme_extended('a'));
}

}  // namespace
