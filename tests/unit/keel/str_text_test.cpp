// Trimming, words, lines and character offsets of string views.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keel/str/iter.h"
#include "keel/str/search.h"
#include "keel/str/text.h"

namespace {

using keel::Str;

template <class It>
std::vector<std::string> collect(It it) {
  std::vector<std::string> out;
  for (Str s : it) out.emplace_back(s.ptr, s.len);
  return out;
}
using Words = std::vector<std::string>;

TEST(StrText, Trim) {
  struct Case {
    const char* in;
    const char* both;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\r\v\f", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      // U+00A0, U+3000 and U+2029 are white space; U+200B (zero width space) is not.
      {"\u00a0x\u3000\u2029", "x", "x\u3000\u2029", "\u00a0x"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
  };
  for (const Case& c : cases) {
    Str s = Str::from_cstr(c.in);
    EXPECT_EQ(std::string_view(keel::str::trim(s)), c.both) << c.in;
    EXPECT_EQ(std::string_view(keel::str::trim_start(s)), c.start) << c.in;
    EXPECT_EQ(std::string_view(keel::str::trim_end(s)), c.end) << c.in;
  }
}

TEST(StrText, WordsAndLines) {
  EXPECT_EQ(collect(keel::str::split_whitespace("  the quick\t\nbrown\u3000fox  ")),
            (Words{"the", "quick", "brown", "fox"}));
  EXPECT_EQ(collect(keel::str::split_whitespace(" \n ")), Words{});
  // "\r\n" and "\n" end lines; a final line feed adds no empty line; a lone '\r' stays.
  EXPECT_EQ(collect(keel::str::lines("one\r\ntwo\n\nthree\n")), (Words{"one", "two", "", "three"}));
  EXPECT_EQ(collect(keel::str::lines("a\rb\r")), Words{"a\rb\r"});
  EXPECT_EQ(collect(keel::str::lines("")), Words{});
  EXPECT_EQ(collect(keel::str::lines("\n")), Words{""});
  EXPECT_EQ(collect(keel::str::split("a,b,,c", ',')), (Words{"a", "b", "", "c"}));
}

TEST(StrText, CharIndicesAndChars) {
  std::vector<std::pair<keel::usize, keel::u32>> got;
  for (auto [at, c] : keel::str::char_indices("h\u00e9\U0001F600!")) got.emplace_back(at, c);
  EXPECT_EQ(got, (std::vector<std::pair<keel::usize, keel::u32>>{{0, 'h'}, {1, 0xE9}, {3, 0x1F600}, {7, '!'}}));

  // A loop that stops early leaves the rest to next().
  keel::str::iter::Chars chars(Str("abc"));
  for (keel::u32 c : chars)
    if (c == 'a') break;
  EXPECT_EQ(chars.next().unwrap(), keel::u32('b'));
}

TEST(StrText, StringViewBothWays) {
  std::string owned = "from std::string";
  Str a = owned;
  Str b = std::string_view("view");
  std::string_view back = a;
  EXPECT_EQ(back, "from std::string");
  EXPECT_TRUE(b == std::string_view("view"));
  EXPECT_TRUE(std::string_view("view") == b);
  EXPECT_EQ(std::string(b), "view");
}

}  // namespace
