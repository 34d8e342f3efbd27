// Chunking into valid text and invalid sequences, and the lossy Debug form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keel/str/lossy.h"
#include "text_util.h"
#include "unit/support/render.h"

using keel::str::lossy::Utf8Chunk;
using keel::str::lossy::Utf8Chunks;
using text_test::bytes_of;

namespace {

// Copies each chunk into a pair of strings, valid text first and the invalid bytes after it, so
// the result does not depend on the source.
std::vector<std::pair<std::string, std::string>> chunks_of(const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  Utf8Chunks it(bytes_of(s));
  for (keel::Option<Utf8Chunk> c = it.next(); c.is_some(); c = it.next())
    out.emplace_back(text_test::std_of(c->valid()),
                     std::string(reinterpret_cast<const char*>(c->invalid().ptr), c->invalid().len));
  return out;
}

using Chunks = std::vector<std::pair<std::string, std::string>>;

TEST(Utf8Chunks, SplitsAtEachInvalidSequence) {
  EXPECT_EQ(chunks_of(""), Chunks{});
  EXPECT_EQ(chunks_of("abc"), (Chunks{{"abc", ""}}));
  EXPECT_EQ(chunks_of("a\xFF" "b"), (Chunks{{"a", "\xFF"}, {"b", ""}}));
  EXPECT_EQ(chunks_of("\xF0\x9F\x98"), (Chunks{{"", "\xF0\x9F\x98"}}));
  // F0 9F could begin a character, so the two bytes form one invalid sequence; 41 cannot continue
  // it and starts the next chunk as "A".
  EXPECT_EQ(chunks_of("\xF0\x9F\x41"), (Chunks{{"", "\xF0\x9F"}, {"A", ""}}));
  // ED may not be followed by A0, which would encode a surrogate, so each of the three bytes is
  // invalid by itself and the later two follow an empty valid part.
  EXPECT_EQ(chunks_of("\xC3\xA9\xED\xA0\x80z"), (Chunks{{"\xC3\xA9", "\xED"}, {"", "\xA0"}, {"", "\x80"}, {"z", ""}}));
  EXPECT_EQ(chunks_of("x\xE2\x82"), (Chunks{{"x", "\xE2\x82"}}));
}

TEST(LossyDebug, EscapesBothQuotesAndShowsInvalidBytesInUpperHex) {
  auto dbg = [](const std::string& s) {
    return hesk_test::render([&](keel::fmt::Formatter& f) { return keel::str::lossy::Debug{bytes_of(s)}.fmt_debug(f); });
  };
  EXPECT_EQ(dbg(""), "\"\"");
  EXPECT_EQ(dbg("it's \"x\"\t\xC3\xA9\xFF\xFE"), "\"it\\'s \\\"x\\\"\\t\xC3\xA9\\xFF\\xFE\"");
  // The combining accent U+0301 is escaped, unlike é above.
  EXPECT_EQ(dbg("e\xCC\x81\xF0\x9F\x98"), "\"e\\u{301}\\xF0\\x9F\\x98\"");
  // Unescaped runs go out together.
  hesk_test::RecordingSink sink;
  keel::fmt::Formatter f = sink.formatter();
  ASSERT_TRUE(keel::str::lossy::Debug{bytes_of("ab\ncd")}.fmt_debug(f).is_ok());
  // The log keeps one entry per write, so this checks how the output is grouped and not just its
  // text.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"c:\"", "s:ab", "s:\\n", "s:cd", "c:\""}));
}

TEST(LossyDebug, ChunksIteratorShowsTheRemainingSource) {
  const std::string source = "a\xFFz";
  Utf8Chunks it(bytes_of(source));
  // The first chunk takes "a" along with the invalid byte, leaving "z" as the remaining source.
  it.next();
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return it.fmt_debug(f); }), "Utf8Chunks { source: \"z\" }");
  EXPECT_EQ(hesk_test::debug_alt(it),
            "Utf8Chunks {\n    source: \"z\",\n}");
}

}  // namespace
