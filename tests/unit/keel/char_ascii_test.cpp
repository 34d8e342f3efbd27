// The byte escape, ASCII characters and EscapeAscii.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keel/char/ascii.h"
#include "keel/char/escape_ascii.h"
#include "text_util.h"
#include "unit/support/render.h"

using keel::u8;
using keel::fmt::Formatter;
using hesk_test::render;

namespace {

// The escape object is a temporary, so its text is copied into a std::string within the same
// expression, while the object is still alive.
std::string esc(u8 b) { return text_test::std_of(keel::ascii::escape_default(b).as_str()); }

TEST(ByteEscape, ClassifiesEveryByte) {
  // The three counts must add up to 256. Of the 95 printable bytes 0x20 to 0x7E, the two quotes
  // and the backslash need an escape, which leaves 92. Those three with tab, newline and carriage
  // return make the 6 short escapes, and the other 158 bytes take the hex form. NUL is among
  // these: it gives \x00 here, while the Debug of AsciiChar writes \0.
  int itself = 0, backslash = 0, hex = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const std::string e = esc(u8(b));
    if (e.size() == 1) {
      ++itself;
      EXPECT_EQ(e[0], char(b));
    } else if (e.size() == 2) {
      ++backslash;
    } else {
      ++hex;
      // Four characters and the terminating NUL.
      char want[5];
      snprintf(want, sizeof want, "\\x%02x", b);
      EXPECT_EQ(e, want);
    }
  }
  EXPECT_EQ(itself, 92);
  EXPECT_EQ(backslash, 6);
  EXPECT_EQ(hex, 158);
  EXPECT_EQ(esc(0), "\\x00");
  EXPECT_EQ(esc(0xFF), "\\xff");
  EXPECT_EQ(esc('\''), "\\'");
  EXPECT_EQ(esc('\t'), "\\t");
  EXPECT_EQ(render([](Formatter& f) { return keel::ascii::escape_default(0).fmt_debug(f); }), "EscapeDefault { .. }");
}

TEST(AsciiChar, DisplayPadsAndDebugEscapes) {
  auto dbg = [](u8 b) { return render([&](Formatter& f) { return keel::ascii::AsciiChar{b}.fmt_debug(f); }); };
  EXPECT_EQ(dbg(0x1B), "'\\x1b'");
  EXPECT_EQ(dbg(0), "'\\0'");
  EXPECT_EQ(dbg('"'), "'\"'");
  EXPECT_EQ(dbg('\''), "'\\''");
  EXPECT_EQ(dbg('\\'), "'\\\\'");
  EXPECT_EQ(dbg(0x7F), "'\\x7f'");
  EXPECT_EQ(dbg('z'), "'z'");
  EXPECT_TRUE(keel::ascii::AsciiChar::from_u8(0x80).is_none());
  hesk_test::RecordingSink sink;
  Formatter f = sink.formatter();
  // Width 3 with right alignment puts two spaces before the single character.
  f.set_width(true, 3);
  f.set_align(keel::fmt::Alignment::Right);
  ASSERT_TRUE(keel::ascii::AsciiChar{'x'}.fmt_display(f).is_ok());
  EXPECT_EQ(sink.out, "  x");
}

TEST(EscapeAscii, DisplayWritesRunsAndEscapes) {
  const std::string bytes = "ab\nc";
  hesk_test::RecordingSink sink;
  Formatter f = sink.formatter();
  ASSERT_TRUE(keel::slice::ascii::escape_ascii(text_test::bytes_of(bytes)).fmt_display(f).is_ok());
  // The sink logs each write, so this also pins how the text is cut up: an unescaped run goes out
  // in one write and each escape in its own.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"s:ab", "s:\\n", "s:c"}));
  // The literal is split because a hex escape takes as many hex digits as follow, so the letter a
  // would otherwise become part of \x01.
  const std::string mixed = "\x01" "a\xFF";
  auto it = keel::slice::ascii::escape_ascii(text_test::bytes_of(mixed));
  EXPECT_EQ(*it.next(), u8('\\'));
  EXPECT_EQ(*it.next_back(), u8('f'));
  // The full text \x01a\xff has nine characters. One was taken from each end, so seven are left,
  // and the loop below still finds all seven because Display does not consume the iterator.
  EXPECT_EQ(render([&](Formatter& g) { return it.fmt_display(g); }), "x01a\\xf");
  std::string rest;
  for (auto b = it.next(); b.is_some(); b = it.next()) rest += char(*b);
  EXPECT_EQ(rest, "x01a\\xf");
  EXPECT_TRUE(it.next_back().is_none());
  EXPECT_EQ(render([&](Formatter& g) { return it.fmt_debug(g); }), "EscapeAscii { .. }");
}

}  // namespace
