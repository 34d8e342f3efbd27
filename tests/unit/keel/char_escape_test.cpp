// The character escaper, the default and unicode escapes, and the Debug of text and characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keel/char/escape.h"
#include "keel/str/debug.h"
#include "keel/str/iter.h"
#include "keel/unicode/unicode_data.h"
#include "text_util.h"
#include "unit/support/render.h"

using keel::u32;
using keel::char_::EscapeDebugExtArgs;
using keel::fmt::Formatter;
using hesk_test::render;
using text_test::str_of;

namespace {

template <class E>
std::string drain(E e) {
  std::string out;
  for (keel::Option<u32> c = e.next(); c.is_some(); c = e.next()) {
    u32 v = *c;
    if (v < 0x80) out += char(v);
    else out += "<" + std::to_string(v) + ">";
  }
  return out;
}

std::string ext(u32 c, EscapeDebugExtArgs a) { return drain(keel::char_::escape_debug_ext(c, a)); }

TEST(EscapeDebugExt, FollowsTheOptions) {
  // Turning all options off frees only the quotes and the combining mark U+0301. Newline,
  // backslash and unprintable characters such as U+00AD are escaped under either setting.
  constexpr EscapeDebugExtArgs all{true, true, true}, none{false, false, false};
  struct Case {
    u32 c;
    EscapeDebugExtArgs args;
    const char* want;
  } cases[] = {
      {0, all, "\\0"},        {'\t', all, "\\t"},      {'\n', none, "\\n"},     {'\r', all, "\\r"},
      {'\\', none, "\\\\"},   {'"', all, "\\\""},      {'"', none, "\""},       {'\'', all, "\\'"},
      {'\'', none, "'"},      {0x301, all, "\\u{301}"}, {0x301, none, "<769>"}, {0xAD, none, "\\u{ad}"},
      {0xA0, none, "\\u{a0}"}, {' ', all, " "},        {0x7F, all, "\\u{7f}"},  {0x1B, all, "\\u{1b}"},
      {0xFFFE, all, "\\u{fffe}"}, {0xFFFF, all, "\\u{ffff}"}, {0xFFFD, all, "<65533>"},
      {0xE0100, none, "<917760>"}, {0xE01EF, none, "<917999>"}, {0xE01F0, none, "\\u{e01f0}"},
      {0x10FFFF, all, "\\u{10ffff}"}, {0xD800, all, "\\u{d800}"}, {0x200C, all, "\\u{200c}"},
      {0x200D, none, "\\u{200d}"},
      // Not characters: shown as the replacement character, never overrunning the escape.
      {0x110000, all, "<65533>"}, {0xFFFFFFFF, all, "<65533>"},
  };
  // The stream switches to hex so that a failure names the code point in the notation of the
  // table.
  for (const Case& c : cases) EXPECT_EQ(ext(c.c, c.args), c.want) << std::hex << c.c;
}

TEST(CharEscapes, DefaultAndUnicodeForms) {
  EXPECT_EQ(drain(keel::char_::escape_default(0xE9)), "\\u{e9}");
  EXPECT_EQ(drain(keel::char_::escape_default(0x1B)), "\\u{1b}");
  EXPECT_EQ(drain(keel::char_::escape_default(0)), "\\u{0}");
  EXPECT_EQ(drain(keel::char_::escape_default('"')), "\\\"");
  EXPECT_EQ(drain(keel::char_::escape_default('\'')), "\\'");
  EXPECT_EQ(drain(keel::char_::escape_default('\t')), "\\t");
  EXPECT_EQ(drain(keel::char_::escape_default('~')), "~");
  EXPECT_EQ(drain(keel::char_::escape_unicode('A')), "\\u{41}");
  EXPECT_EQ(drain(keel::char_::escape_unicode(0x10FFFF)), "\\u{10ffff}");
  // A value above U+10FFFF is replaced by U+FFFD before its digits are written, so the escape
  // holds four digits and not eight.
  EXPECT_EQ(drain(keel::char_::escape_unicode(0xFFFFFFFF)), "\\u{fffd}");
  // Both ends, and Display of what is left.
  auto e = keel::char_::escape_unicode(0x1F600);
  // Backslash, u and the opening brace, five hex digits and the closing brace make nine. The count
  // is taken before either end is consumed.
  EXPECT_EQ(e.len(), 9u);
  EXPECT_EQ(*e.next(), u32('\\'));
  EXPECT_EQ(*e.next_back(), u32('}'));
  EXPECT_EQ(render([&](Formatter& f) { return e.fmt_display(f); }), "u{1f600");
  auto plain = keel::char_::escape_default('x');
  hesk_test::RecordingSink sink;
  Formatter f = sink.formatter();
  ASSERT_TRUE(plain.fmt_display(f).is_ok());
  // A character that needs no escape reaches the sink as a single character write, marked c, and
  // not as a string write, marked s.
  EXPECT_EQ(sink.calls, std::vector<std::string>{"c:x"});
}

TEST(DebugOfText, QuotesAndEscapesWithFewWrites) {
  auto dbg = [](const std::string& s) { return render([&](Formatter& f) { return keel::fmt::debug_str(str_of(s), f); }); };
  // Inside double quotes only the double quote is escaped and the apostrophe stays. The combining
  // mark after e is escaped although it has a base letter; the escape_debug adapter tested further
  // down leaves such a mark alone.
  EXPECT_EQ(dbg("a\"b'c\td e\xCC\x81"), "\"a\\\"b'c\\td e\\u{301}\"");
  EXPECT_EQ(dbg(""), "\"\"");
  EXPECT_EQ(dbg("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x8B"), "\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \\u{200b}\"");
  // The explicit length of 4 keeps the NUL in the string; built from the pointer alone, the string
  // would end before it.
  EXPECT_EQ(dbg(std::string("nul\0", 4) + "\x7F\\"), "\"nul\\0\\u{7f}\\\\\"");
  hesk_test::RecordingSink sink;
  Formatter f = sink.formatter();
  ASSERT_TRUE(keel::fmt::debug_str("hello, world \xC3\xA9\nnext line here", f).is_ok());
  // Five writes are expected: the quotes as characters, each unescaped run in one piece and the
  // newline escape between them. The two-byte character does not break the first run.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"c:\"", "s:hello, world \xC3\xA9", "s:\\n", "s:next line here", "c:\""}));
  // A failing sink stops the rendering at once.
  hesk_test::RecordingSink failing;
  failing.fail_at = 1;
  Formatter g = failing.formatter();
  EXPECT_TRUE(keel::fmt::debug_str("a\nb", g).is_err());
  // Only one write is on record when the error comes back, so nothing more was sent after the
  // failure.
  EXPECT_EQ(failing.calls.size(), 1u);
}

TEST(DebugOfChar, EscapesTheSingleQuoteOnly) {
  // The rule for quotes is the reverse of that for strings: inside single quotes the apostrophe is
  // escaped and the double quote is not.
  auto dbg = [](u32 c) { return render([&](Formatter& f) { return keel::fmt::debug_char(c, f); }); };
  EXPECT_EQ(dbg('"'), "'\"'");
  EXPECT_EQ(dbg('\''), "'\\''");
  EXPECT_EQ(dbg('a'), "'a'");
  EXPECT_EQ(dbg(0x301), "'\\u{301}'");
  EXPECT_EQ(dbg(0xE9), "'\xC3\xA9'");
  EXPECT_EQ(dbg('\n'), "'\\n'");
  EXPECT_EQ(dbg(0xFEFF), "'\\u{feff}'");
}

// A char32_t that is no scalar value (a surrogate, or above U+10FFFF) still renders as valid
// UTF-8: Display gives U+FFFD, also when padded; Debug gives the braced escape of the value.
TEST(DebugOfChar, ValuesThatAreNoScalarStayValidText) {
  struct Case {
    u32 c;
    const char* display;
    const char* padded;
    const char* debug;
  };
  // The bytes EF BF BD are U+FFFD in UTF-8. At width 2 it gets one trailing space, so padding
  // counts characters and not bytes. The last row is the highest valid scalar: Display writes it
  // as itself, but Debug escapes it because it is not printable. Debug keeps the real number even
  // for 0xFFFFFFFF, unlike escape_debug_ext, which turns such values into U+FFFD.
  const Case cases[] = {
      {0xD800, "\xEF\xBF\xBD", "\xEF\xBF\xBD ", "'\\u{d800}'"},
      {0xDFFF, "\xEF\xBF\xBD", "\xEF\xBF\xBD ", "'\\u{dfff}'"},
      {0x110000, "\xEF\xBF\xBD", "\xEF\xBF\xBD ", "'\\u{110000}'"},
      {0xFFFFFFFF, "\xEF\xBF\xBD", "\xEF\xBF\xBD ", "'\\u{ffffffff}'"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF ", "'\\u{10ffff}'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c);
    const char32_t c = char32_t(k.c);
    EXPECT_EQ(hesk_test::display(c), k.display);
    EXPECT_EQ(hesk_test::display(c, hesk_test::Spec{.width = 2}), k.padded);
    EXPECT_EQ(hesk_test::debug(c), k.debug);
  }
}

TEST(StringEscapeAdapters, FirstCharacterGetsGraphemeEscaping) {
  // The adapter is taken by value, so rendering works on a copy. The test below relies on this
  // when it displays an iterator and then goes on reading from it.
  auto disp = [](auto adapter) { return render([&](Formatter& f) { return adapter.fmt_display(f); }); };
  // The leading combining mark has no base character before it, so it is escaped, while the same
  // mark after the letter a is kept. The literal is split so that the letter a is not read as a
  // further hex digit of \x81.
  EXPECT_EQ(disp(keel::str::escape_debug("\xCC\x81" "a\xCC\x81\n'")), "\\u{301}a\xCC\x81\\n\\'");
  EXPECT_EQ(disp(keel::str::escape_default("a\xC3\xA9\t")), "a\\u{e9}\\t");
  EXPECT_EQ(disp(keel::str::escape_unicode("ab")), "\\u{61}\\u{62}");
  EXPECT_EQ(disp(keel::str::escape_debug("")), "");
  // Iteration from both ends meets in the middle; Display shows only what is left.
  auto it = keel::str::escape_default("\ta\n");
  EXPECT_EQ(*it.next(), u32('\\'));
  EXPECT_EQ(*it.next_back(), u32('n'));
  // The escaped text is \ta\n, five characters. With the first backslash and the last n gone, the
  // middle three remain, the final one being half of the newline escape.
  EXPECT_EQ(disp(it), "ta\\");
  EXPECT_EQ(*it.next(), u32('t'));
  EXPECT_EQ(*it.next(), u32('a'));
  EXPECT_EQ(*it.next(), u32('\\'));
  EXPECT_TRUE(it.next().is_none());
  EXPECT_TRUE(it.next_back().is_none());
  auto back = keel::str::escape_unicode("xy");
  std::string rev;
  for (keel::Option<u32> c = back.next_back(); c.is_some(); c = back.next_back()) rev += char(*c);
  EXPECT_EQ(rev, "}97{u\\}87{u\\");
}

TEST(Printable, TableRulesAndHighPlanes) {
  using keel::unicode::printable::is_printable;
  // Several rows sit on both sides of a limit, such as 0x2A6DF and 0x2A6E0, or 0xE01EF and
  // 0xE01F0. The range from 0xE0100 to 0xE01EF counts as printable, which is why the escaper test
  // above sees those characters unescaped once its options are off. Values beyond U+10FFFF must
  // give false.
  struct Case {
    u32 c;
    bool want;
  } cases[] = {{0x1F, false}, {0x20, true}, {0x7E, true}, {0x7F, false}, {0xA0, false}, {0xA1, true},
               {0xAD, false}, {0x378, false}, {0x37A, true}, {0xFFFD, true}, {0xFFFE, false}, {0xFFFF, false},
               {0x1F600, true}, {0x1FFFF, false}, {0x30000, true}, {0x3134B, false}, {0x323AF, true},
               {0x323B0, false}, {0xE0100, true}, {0xE01EF, true}, {0xE01F0, false}, {0x10FFFF, false},
               {0x110000, false}, {0xFFFFFFFF, false}, {0x2A6DF, true}, {0x2A6E0, false}};
  for (const Case& c : cases) EXPECT_EQ(is_printable(c.c), c.want) << std::hex << c.c;
}

}  // namespace
