// UTF-8 validation, decoding and character counting.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keel/char/methods.h"
#include "keel/str/converts.h"
#include "keel/str/count.h"
#include "keel/str/validations.h"
#include "text_util.h"
#include "unit/support/render.h"

using keel::Bytes;
using keel::Option;
using keel::u32;
using keel::u8;
using text_test::bytes_of;

namespace {

// Tests the library's UTF-8 validator against fixed cases and a second decoder written here, then
// its encoder, its decoders in both directions and its character counters. validate and reference
// both reduce a result to an Outcome, so the two can be compared with ==. The fixed cases go
// through both, which checks the reference itself before the random test relies on it. Inputs
// copied into an aligned buffer at offsets 0 to 7 vary where the data starts relative to a machine
// word. The random generators have fixed seeds, so a failure repeats with the same build.
struct Outcome {
  size_t valid_up_to;
  int error_len;  // -1: valid; 0: incomplete; 1..3: length of the invalid sequence
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{valid_up_to " << o.valid_up_to << ", error_len " << o.error_len << "}";
}

Outcome validate(const std::string& s) {
  auto r = keel::str::from_utf8(bytes_of(s));
  if (r.is_ok()) {
    // A successful result must be a view of the input itself: same length and same address, not a
    // copy.
    EXPECT_EQ(r.value().len, s.size());
    EXPECT_EQ(static_cast<const void*>(r.value().ptr), static_cast<const void*>(s.data()));
    return {s.size(), -1};
  }
  const keel::str::Utf8Error& e = r.error();
  return {e.valid_up_to(), e.error_len().is_some() ? int(*e.error_len()) : 0};
}

// An independent reference: decode numerically and check that the bytes seen so far can still
// lead to a scalar value in the range their length allows.
Outcome reference(const std::string& s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const u8 b = u8(s[i]);
    if (b < 0x80) { ++i; continue; }
    int need;
    u32 cp, lo, hi;
    // C0 and C1 are left out because they could only encode values below 0x80, and F5 to FF
    // because they would start above U+10FFFF. Those bytes, and a stray continuation byte, fall
    // through to an error of length 1.
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; lo = 0x80; hi = 0x7FF; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; lo = 0x800; hi = 0xFFFF; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; lo = 0x10000; hi = 0x10FFFF; }
    else return {i, 1};
    for (int k = 1; k <= need; ++k) {
      // The bytes before the end have already passed the range check, so a cut sequence counts as
      // incomplete only if it could still be finished. F4 90 at the end of input gives length 1,
      // not 0.
      if (i + k >= n) return {i, 0};
      const u8 c = u8(s[i + k]);
      // k bytes were accepted before this one, and the offending byte is not counted: E2 82 41
      // gives 2.
      if ((c & 0xC0) != 0x80) return {i, k};
      cp = (cp << 6) | (c & 0x3F);
      // The smallest and largest values the remaining continuation bytes can complete.
      const int rest = 6 * (need - k);
      // For ED A0, cp is 0x360 with 6 bits to come, so the reachable values are 0xD800 to 0xD83F.
      // They are all surrogates, and the sequence is rejected after one byte. For E0 9F the
      // maximum is 0x7FF, below the three-byte minimum of 0x800.
      const u32 min = cp << rest, max = (cp << rest) | ((1u << rest) - 1);
      const bool any = max >= lo && min <= hi && !(min >= 0xD800 && max <= 0xDFFF);
      if (!any) return {i, k};
    }
    i += need + 1;
  }
  return {n, -1};
}

TEST(Utf8Validation, ErrorCases) {
  struct Case {
    std::string bytes;
    Outcome want;
  } cases[] = {
      {"", {0, -1}},
      {"hello", {5, -1}},
      {"\xC0\x80", {0, 1}},
      {"a\xE2\x82", {1, 0}},
      {"\xE2\x28\xA1", {0, 1}},
      {"\xF0\x9F\x98\x41", {0, 3}},
      {"\xED\xA0\x80", {0, 1}},
      {"\xF4\x90\x80\x80", {0, 1}},
      {"\xC1\xBF", {0, 1}},
      {"\xE0\x9F\xBF", {0, 1}},       // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", {0, 1}},   // overlong four-byte form
      {"\xF5\x80\x80\x80", {0, 1}},
      {"\xFF", {0, 1}},
      {"\x80", {0, 1}},
      {"ab\xC3", {2, 0}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {9, -1}},
      {"\xED\x9F\xBF\xEE\x80\x80", {6, -1}},   // U+D7FF and U+E000 around the surrogates
      {"\xF4\x8F\xBF\xBF", {4, -1}},           // U+10FFFF
      {"\xF0\x9F\x98", {0, 0}},
      {"\xE2\x82\x41", {0, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate(c.bytes), c.want) << testing::PrintToString(c.bytes);
    EXPECT_EQ(reference(c.bytes), c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Validation, BadSequenceAtEveryPositionAndAlignment) {
  struct Bad {
    const char* bytes;
    int error_len;
  } bads[] = {{"\x80", 1}, {"\xC0\x80", 1}, {"\xE2\x28", 1}, {"\xF0\x9F\x98\x41", 3}, {"\xE2\x82", 0},
              {"\xF0\x9F\x98", 0}, {"\xED\xA0\x80", 1}, {"\xF4\x90", 1}};
  // A buffer aligned to 16 lets every start offset (and so every alignment) be tried.
  alignas(16) char buf[128];
  for (const Bad& bad : bads) {
    // Built from a C string, so a case in this table cannot contain a zero byte.
    const std::string seq = bad.bytes;
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t pos = 0; pos < 48; ++pos) {
        std::string s(pos, 'x');
        s += seq;
        // Truncated sequences must end the input; the others get a valid tail.
        if (bad.error_len != 0) s += "tail\xC3\xA9";
        // The longest input is 47 + 4 + 6 = 57 bytes, which at offset 7 ends at byte 64 of the
        // 128. Longer sequences, tails or positions have to keep within the buffer.
        memcpy(buf + offset, s.data(), s.size());
        auto r = keel::str::from_utf8(Bytes(reinterpret_cast<const u8*>(buf + offset), s.size()));
        ASSERT_TRUE(r.is_err()) << pos;
        EXPECT_EQ(r.error().valid_up_to(), pos);
        EXPECT_EQ(r.error().error_len().is_some() ? int(*r.error().error_len()) : 0, bad.error_len);
      }
    }
  }
}

TEST(Utf8Validation, MessagesOfBothForms) {
  // Reads error() without checking the result, so it must be given invalid input.
  auto show = [](const std::string& s) {
    auto r = keel::str::from_utf8(bytes_of(s));
    return hesk_test::render([&](keel::fmt::Formatter& f) { return r.error().fmt_display(f); });
  };
  EXPECT_EQ(show("\xC0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(show("a\xE2\x82"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(show("abc\xF0\x9F\x98\x41"), "invalid utf-8 sequence of 3 bytes from index 3");
  auto r = keel::str::from_utf8(bytes_of("ab\xFF"));
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return r.error().fmt_debug(f); }),
            "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
  EXPECT_EQ(hesk_test::debug_alt(r.error()),
            "Utf8Error {\n    valid_up_to: 2,\n    error_len: Some(\n        1,\n    ),\n}");
}

// Random inputs built from valid characters, ASCII runs, stray and truncated bytes.
std::string random_text(std::mt19937_64& rng) {
  std::string s;
  const int pieces = int(rng() % 24);
  for (int i = 0; i < pieces; ++i) {
    switch (rng() % 6) {
      case 0: s.append(size_t(rng() % 40), char('a' + rng() % 26)); break;
      case 1: {
        u32 c = u32(rng() % 0x110000);
        // Surrogates have no UTF-8 form, so they are replaced before encoding; this piece has to
        // be a valid character.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        u8 buf[4];
        keel::Str e = keel::char_::encode_utf8(c, keel::BytesMut(buf, 4));
        s.append(e.ptr, e.len);
        break;
      }
      case 2: s += char(0x80 + rng() % 0x80); break;
      // Sequence starts with their ends missing. What follows is up to the next piece, so a stray
      // continuation byte may complete one, while ED A0 and F4 90 are already beyond repair.
      case 3: {
        static const char* leads[] = {"\xE2\x82", "\xF0\x9F\x98", "\xF0\x9F", "\xC3", "\xED\xA0", "\xF4\x90"};
        s += leads[rng() % 6];
        break;
      }
      case 4: s += char(rng() % 256); break;
      default: s += "\xCE\xA3\xD0\x96"; break;
    }
  }
  return s;
}

TEST(Utf8Validation, AgreesWithReferenceOnRandomInput) {
#if defined(__x86_64__)
  const int rounds = 100000;
#else
  const int rounds = 3000;
#endif
  std::mt19937_64 rng(12345);
  // random_text joins at most 23 pieces of at most 39 bytes, or 897 bytes, so the text fits at
  // offset 7 too.
  alignas(16) char buf[2048];
  for (int i = 0; i < rounds; ++i) {
    const std::string s = random_text(rng);
    const size_t offset = rng() % 8;
    memcpy(buf + offset, s.data(), s.size());
    auto r = keel::str::from_utf8(Bytes(reinterpret_cast<const u8*>(buf + offset), s.size()));
    Outcome got = r.is_ok() ? Outcome{s.size(), -1}
                            : Outcome{r.error().valid_up_to(),
                                      r.error().error_len().is_some() ? int(*r.error().error_len()) : 0};
    ASSERT_EQ(got, reference(s)) << testing::PrintToString(s);
  }
}

TEST(Utf8Decoding, EveryScalarValueRoundTrips) {
  u8 buf[4];
  for (u32 c = 0; c <= 0x10FFFF; ++c) {
    // Jumps over the surrogates D800 to DFFF, which are not scalar values.
    if (c == 0xD800) c = 0xE000;
    keel::Str e = keel::char_::encode_utf8(c, keel::BytesMut(buf, 4));
    ASSERT_EQ(e.len, keel::char_::len_utf8(c));
    const u8* p = buf;
    // Decoding forwards must move p exactly to the end of the encoding, and decoding backwards
    // from there must move q back to its start. This catches a decoder that returns the right
    // value but consumes the wrong number of bytes.
    Option<u32> d = keel::str::validations::next_code_point(&p, buf + e.len);
    ASSERT_TRUE(d.is_some());
    ASSERT_EQ(*d, c);
    ASSERT_EQ(p, buf + e.len);
    const u8* q = buf + e.len;
    Option<u32> back = keel::str::validations::next_code_point_reverse(&q, buf);
    ASSERT_EQ(*back, c);
    ASSERT_EQ(q, buf);
  }
  // With start and end equal there is nothing to read, and the decoder must report none.
  const u8* p = buf;
  EXPECT_TRUE(keel::str::validations::next_code_point(&p, p).is_none());
}

TEST(CharCount, CountsNonContinuationBytes) {
  EXPECT_EQ(keel::str::count::do_count_chars("h\xC3\xA9y\xF0\x9F\x98\x80"), 4u);
  std::string hundred(100, 'a');
  EXPECT_EQ(keel::str::count::do_count_chars(text_test::str_of(hundred)), 100u);
  // Every length around the word and chunk boundaries, every alignment, mixed widths.
  std::mt19937_64 rng(7);
  std::string text;
  // Makes at least 3136 bytes. The largest slice ends at 7 + 3000 = 3007, so the bounds check in
  // the loop below skips none of the present lengths.
  while (text.size() < 8 * 192 * 2 + 64) {
    static const char* parts[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    text += parts[rng() % 4];
  }
  const size_t lengths[] = {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 100, 8 * 192 - 1, 8 * 192, 8 * 192 + 9, 3000};
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len : lengths) {
      if (offset + len > text.size()) continue;
      keel::Str s(text.data() + offset, len);
      size_t want = 0;
      // A slice may begin or end inside a character. The expected count is of bytes that are not
      // continuations, so the tail of a character cut at the front adds nothing, while a lead byte
      // cut off at the end still counts as one.
      for (size_t i = 0; i < len; ++i) want += (u8(s.ptr[i]) & 0xC0) != 0x80;
      EXPECT_EQ(keel::str::count::do_count_chars(s), want) << offset << " " << len;
      EXPECT_EQ(keel::str::count::count_chars(s), want) << offset << " " << len;
    }
  }
}

}  // namespace
