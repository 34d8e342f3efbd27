// Owned strings from UTF-8 and UTF-16, lossy conversion, and whole-text case conversion.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alloc/str/case.h"
#include "alloc/string.h"
#include "keel/char/case.h"
#include "keel/char/methods.h"
#include "keel/str/iter.h"

using alloc::String;
using alloc::Vec;
using keel::u16;
using keel::u32;
using keel::u8;

namespace {

// Builds alloc::String values from UTF-8 and UTF-16 input and maps whole texts to lower and upper
// case, comparing the results with byte-exact expected strings. Small helpers copy keel strings
// into std::string and wrap std::string data as keel spans, so the checks work on plain values.
// Ownership is checked through data pointers: an equal address before and after shows that the
// bytes were not copied. The case tests use hand-written pairs first, then random text whose
// expected value is put together from the per-character mappings.
std::string std_of(keel::Str s) { return std::string(s.ptr, s.len); }
// The span points into s, so s must outlive it; vec_of is the form that copies.
keel::Bytes bytes_of(const std::string& s) { return keel::Bytes(reinterpret_cast<const u8*>(s.data()), s.size()); }
Vec<u8> vec_of(const std::string& s) { return Vec<u8>::from_slice(bytes_of(s)); }

// Runs the value's own fmt_display into a String through its write vtable. An error from the
// formatter fails the test here, so callers compare only the text.
std::string display(const auto& v) {
  String out;
  keel::fmt::Formatter f(&out, &String::WRITE_VTABLE);
  EXPECT_TRUE(v.fmt_display(f).is_ok());
  return std_of(out.as_str());
}

TEST(StringFromUtf8, TakesTheVectorOverOrHandsItBack) {
  Vec<u8> v = vec_of("h\xC3\xA9llo");
  // Taken before the move, because v gives its buffer away on the next line.
  const u8* data = v.data();
  auto ok = String::from_utf8(static_cast<Vec<u8>&&>(v));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(static_cast<const void*>(ok.value().as_str().ptr), static_cast<const void*>(data));
  // C0 can't start a UTF-8 sequence, so the error covers one byte at index 2, right after the
  // valid "ab". The 80 left over is an error of its own, which is why the lossy form below holds
  // two replacement characters.
  auto bad = String::from_utf8(vec_of("ab\xC0\x80"));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.error().utf8_error().valid_up_to(), 2u);
  EXPECT_EQ(display(bad.error()), "invalid utf-8 sequence of 1 bytes from index 2");
  // The error keeps the rejected vector, so all four input bytes can still be read.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bad.error().as_bytes().ptr), 4), "ab\xC0\x80");
  EXPECT_EQ(std_of(bad.error().into_utf8_lossy().as_str()), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StringFromUtf8Lossy, BorrowsValidInputAndReplacesEachInvalidSequence) {
  const std::string valid = "plain \xC3\xA9";
  auto b = String::from_utf8_lossy(bytes_of(valid));
  EXPECT_TRUE(b.is_borrowed());
  EXPECT_EQ(static_cast<const void*>(b.as_str().ptr), static_cast<const void*>(valid.data()));
  EXPECT_TRUE(String::from_utf8_lossy(keel::Bytes()).is_borrowed());
  // A cut-off but so far correct sequence becomes one U+FFFD (F0 9F 98), while ED A0 80 becomes
  // three: A0 may not follow ED, so each byte fails alone. Literals are split after an escape when
  // the next letter is a hex digit, since \xFFb would be read as one escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
      {"\xF0\x9F\x41", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9\xE2\x82", "\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto r = String::from_utf8_lossy(bytes_of(c.in));
    EXPECT_TRUE(r.is_owned());
    EXPECT_EQ(std_of(r.as_str()), c.out);
  }
  // One allocation of the input length; many short invalid sequences make it grow.
  const std::string three_bad = "ab\xF0\x9F\x98";
  // The three bad bytes become one three-byte U+FFFD, so the output needs exactly the five bytes
  // of the input and no growth.
  EXPECT_EQ(String::from_utf8_lossy(bytes_of(three_bad)).into_owned().capacity(), three_bad.size());
  const std::string many_bad(50, '\x80');
  String grown = String::from_utf8_lossy(bytes_of(many_bad)).into_owned();
  // Each of the 50 stray continuation bytes turns into three bytes, three times the input length.
  EXPECT_EQ(grown.len(), 150u);
  Vec<u8> v = vec_of("fine");
  const u8* data = v.data();
  String reused = String::from_utf8_lossy_owned(static_cast<Vec<u8>&&>(v));
  EXPECT_EQ(static_cast<const void*>(reused.as_str().ptr), static_cast<const void*>(data));
}

TEST(StringFromUtf16, StrictAndLossyForms) {
  // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const u16 smile[] = {0xD83D, 0xDE00};
  EXPECT_EQ(std_of(String::from_utf16(keel::Slice<const u16>(smile)).value().as_str()), "\xF0\x9F\x98\x80");
  const u16 lone[] = {0x61, 0xDE00, 0x62};
  auto err = String::from_utf16(keel::Slice<const u16>(lone));
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(display(err.error()), "invalid utf-16: lone surrogate found");
  EXPECT_EQ(std_of(String::from_utf16_lossy(keel::Slice<const u16>(lone)).as_str()), "a\xEF\xBF\xBD" "b");
  // A high surrogate with no low one after it is replaced alone: the letter that follows is kept,
  // and one at the end of the input is replaced too.
  const u16 high_then_letter[] = {0xD83D, 0x41, 0xD800};
  EXPECT_EQ(std_of(String::from_utf16_lossy(keel::Slice<const u16>(high_then_letter)).as_str()),
            "\xEF\xBF\xBD" "A\xEF\xBF\xBD");
}

TEST(StringFromUtf16, ByteOrdersAtEveryAlignment) {
  // "aé😀" little- and big-endian, placed at an even and an odd address.
  const u8 le[] = {0x61, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  const u8 be[] = {0x00, 0x61, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00};
  const std::string want = "a\xC3\xA9\xF0\x9F\x98\x80";
  alignas(4) u8 buf[16];
  for (size_t offset : {0u, 1u}) {
    memcpy(buf + offset, le, sizeof le);
    EXPECT_EQ(std_of(String::from_utf16le(keel::Bytes(buf + offset, 8)).value().as_str()), want) << offset;
    EXPECT_EQ(std_of(String::from_utf16le_lossy(keel::Bytes(buf + offset, 8)).as_str()), want);
    memcpy(buf + offset, be, sizeof be);
    EXPECT_EQ(std_of(String::from_utf16be(keel::Bytes(buf + offset, 8)).value().as_str()), want) << offset;
    EXPECT_EQ(std_of(String::from_utf16be_lossy(keel::Bytes(buf + offset, 8)).as_str()), want);
  }
  // Three bytes can't be whole 16-bit units. The strict forms fail; the lossy form reads 61 00 as
  // "a" and replaces the leftover byte.
  const u8 three[] = {0x61, 0x00, 0x62};
  EXPECT_TRUE(String::from_utf16le(keel::Bytes(three, 3)).is_err());
  EXPECT_TRUE(String::from_utf16be(keel::Bytes(three, 3)).is_err());
  EXPECT_EQ(std_of(String::from_utf16le_lossy(keel::Bytes(three, 3)).as_str()), "a\xEF\xBF\xBD");
  const u8 lone_le[] = {0x00, 0xDC};
  EXPECT_TRUE(String::from_utf16le(keel::Bytes(lone_le, 2)).is_err());
  EXPECT_EQ(std_of(String::from_utf16le_lossy(keel::Bytes(lone_le, 2)).as_str()), "\xEF\xBF\xBD");
}

std::string lower(const std::string& s) { return std_of(alloc::str::to_lowercase(keel::Str(s.data(), s.size())).as_str()); }
std::string upper(const std::string& s) { return std_of(alloc::str::to_uppercase(keel::Str(s.data(), s.size())).as_str()); }

TEST(StringCase, FinalSigmaAndExpansions) {
  // A capital sigma becomes the final form only when a cased letter stands before it and none
  // after it, looking past ignorable characters such as the apostrophe on both sides.
  struct Case {
    std::string in, want;
  } lowers[] = {
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},    // ΣΑΣ -> σας
      {"\xCE\xA3", "\xCF\x83"},                                    // lone Σ -> σ
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},                  // ΑΣ. -> ας.
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // a cased letter after the ignorable
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},                  // ignorable before the sigma is skipped
      {"1\xCE\xA3", "1\xCF\x83"},                                  // a digit is not cased
      {"\xC4\xB0", "i\xCC\x87"},                                   // İ -> i + U+0307
      {"\xC7\x85", "\xC7\x86"},                                    // ǅ -> ǆ
      {"HELLO WORLD, ABCDEFGHIJKLMNOPQRSTUVWXYZ @[`{", "hello world, abcdefghijklmnopqrstuvwxyz @[`{"},
      {"", ""},
  };
  for (const Case& c : lowers) EXPECT_EQ(lower(c.in), c.want) << c.in;
  EXPECT_EQ(upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(upper("\xC7\x85"), "\xC7\x84");
  // Both sigmas in the input are the final form; upper case has a single sigma, so position plays
  // no part.
  EXPECT_EQ(upper("\xCF\x82\xCE\xB1\xCF\x82"), "\xCE\xA3\xCE\x91\xCE\xA3");
  EXPECT_EQ(upper("\xEF\xAC\x83"), "FFI");  // ﬃ
  EXPECT_EQ(upper("hello world, abcdefghijklmnopqrstuvwxyz @[`{"), "HELLO WORLD, ABCDEFGHIJKLMNOPQRSTUVWXYZ @[`{");
}

// Whole-text conversion equals the concatenated per-character mappings (texts without a
// capital sigma), across the 16-byte ASCII steps and the character path.
TEST(StringCase, MatchesPerCharacterMappingOnRandomText) {
  std::mt19937_64 rng(99);
  // The per-character mapping can't see neighbours, so U+03A3 must stay out of this list. The
  // entries take one to four UTF-8 bytes, and some map to several characters, such as 0x130 and
  // 0xFB03.
  const u32 alphabet[] = {'a', 'Z', 'q', ' ', '.', 0xDF, 0xC9, 0x3B1, 0x391, 0x390, 0x416, 0x436, 0x130, 0x1C5,
                          0xFB03, 0x1E9E, 0x10400, 0x1E921, 0x2C65, 0x1F600};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = int(rng() % 60);
    for (int i = 0; i < n; ++i) {
      if (rng() % 3 == 0) {
        // Runs of 0 to 19 ASCII letters put 16-byte stretches at changing offsets between the
        // other characters.
        text.append(size_t(rng() % 20), char("aBcD"[rng() % 4]));
        continue;
      }
      u8 buf[4];
      keel::Str e = keel::char_::encode_utf8(alphabet[rng() % std::size(alphabet)], keel::BytesMut(buf, 4));
      text.append(e.ptr, e.len);
    }
    std::string want_lower, want_upper;
    auto chars = keel::str::chars(keel::Str(text.data(), text.size()));
    for (auto c = chars.next(); c.is_some(); c = chars.next()) {
      // Four bytes hold the longest UTF-8 sequence. The buffer is reused for each mapped
      // character, which works because std_of copies it before the next encode.
      u8 buf[4];
      auto lo = keel::char_::to_lowercase(*c);
      for (auto m = lo.next(); m.is_some(); m = lo.next()) want_lower += std_of(keel::char_::encode_utf8(*m, keel::BytesMut(buf, 4)));
      auto up = keel::char_::to_uppercase(*c);
      for (auto m = up.next(); m.is_some(); m = up.next()) want_upper += std_of(keel::char_::encode_utf8(*m, keel::BytesMut(buf, 4)));
    }
    ASSERT_EQ(lower(text), want_lower) << text;
    ASSERT_EQ(upper(text), want_upper) << text;
  }
}

}  // namespace
