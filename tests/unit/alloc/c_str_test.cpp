// C strings: the checked constructors and their errors with the bytes handed back, the
// conversions that reuse the allocation, the texts; boxed and copy-on-write strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "alloc/ffi/c_str.h"
#include "alloc/fmt.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

using alloc::String;
using alloc::Vec;
using alloc::ffi::BoxCStr;
using alloc::ffi::CStr;
using alloc::ffi::CString;
using keel::u8;
using namespace std::string_literals;

namespace {

// Inputs are kept as std::string because it carries its length, so zero bytes inside a case
// survive until bytes_of or vec_of turns them into the library's own types, and std_of brings
// results back for comparison. Most tests walk a table of cases and check both the text and the
// allocation behind it. An unchanged data pointer shows that a buffer was reused, and a capacity
// of text length plus one shows room for the terminator and nothing more. Errors are read before
// they are moved from, since moving is how the bytes come back out of them.
keel::Bytes bytes_of(const std::string& s) { return keel::Bytes(reinterpret_cast<const u8*>(s.data()), s.size()); }
Vec<u8> vec_of(const std::string& s) { return Vec<u8>::from_slice(bytes_of(s)); }
std::string std_of(keel::Bytes b) { return std::string(reinterpret_cast<const char*>(b.ptr), b.len); }

// A long text (over the 16 bytes where the word-wise search starts) with a zero byte at `at`,
// or none when `at` is npos.
std::string long_with_nul(size_t len, size_t at) {
  std::string s(len, 'q');
  // The letters repeat after 26 positions and are never zero, so the zero at `at` is the sole one,
  // and a cut at the wrong place changes the text.
  for (size_t i = 0; i < len; ++i) s[i] = char('a' + i % 26);
  // There is no range check: `at` has to be an index inside the text.
  if (at != std::string::npos) s[at] = '\0';
  return s;
}
// The same value asks long_with_nul for no zero byte and marks an accepted case in the tables; no
// real position can equal it.
constexpr size_t NONE = std::string::npos;

TEST(CString, NewCopiesAndTerminatesOrHandsTheCopyBack) {
  struct Case {
    std::string in;
    size_t nul;  // NONE: accepted
  };
  // The s suffix is needed wherever a literal holds a zero byte: a plain "a\0b" would convert to a
  // one-character string. Lengths 15 and 16 sit on both sides of the word-wise search threshold,
  // and the zeros at 14, 17 and 99 lie near the start of a word or at the very end.
  const Case cases[] = {
      {"", NONE},           {"a", NONE},          {"hello", NONE},           {"\0"s, 0},
      {"a\0b"s, 1},         {"ab\0"s, 2},         {long_with_nul(15, 14), 14}, {long_with_nul(16, NONE), NONE},
      {long_with_nul(100, 99), 99}, {long_with_nul(100, 17), 17}, {long_with_nul(4097, NONE), NONE},
  };
  for (const Case& c : cases) {
    auto r = CString::new_(std::string_view(c.in));
    if (c.nul == NONE) {
      ASSERT_TRUE(r.is_ok()) << c.in.size();
      const CString& s = r.value();
      EXPECT_EQ(s.view(), c.in);
      EXPECT_EQ(std_of(s.as_bytes_with_nul()), c.in + '\0');
      EXPECT_EQ(s.count_bytes(), c.in.size());
      // Building a std::string from the bare pointer scans for the terminator, so this fails if
      // the NUL is missing or misplaced.
      EXPECT_EQ(std::string(s.c_str()), c.in);
    } else {
      ASSERT_TRUE(r.is_err()) << c.in.size();
      auto& e = r.error();
      EXPECT_EQ(e.nul_position(), c.nul);
      EXPECT_EQ(std_of(e.as_bytes()), c.in);
      EXPECT_EQ(hesk_test::display(e), "nul byte found in provided data at position: " + std::to_string(c.nul));
      Vec<u8> back = std::move(e).into_vec();
      // The copy is allocated with space for the NUL even when the input is then rejected: "a\0b"
      // comes back as 3 bytes in a capacity of 4.
      EXPECT_EQ(back.capacity(), c.in.size() + 1);
      EXPECT_EQ(std_of(back.as_slice()), c.in);
    }
  }
  // The other spellings of the input reach the same constructor.
  EXPECT_EQ(CString::new_("lit").unwrap().view(), "lit");
  EXPECT_EQ(CString::new_(keel::Str("str")).unwrap().view(), "str");
  EXPECT_EQ(CString::new_(std::string("std")).unwrap().view(), "std");
  // The array has no terminator, so the length has to come from the BytesMut and not from a scan.
  u8 mut_bytes[] = {'m', 'u', 't'};
  EXPECT_EQ(CString::new_(keel::BytesMut(mut_bytes, 3)).unwrap().view(), "mut");
}

TEST(CString, NewFromAVectorTakesItOverOrHandsItBack) {
  Vec<u8> spare = Vec<u8>::with_capacity(4);  // room for the NUL: no reallocation
  spare.extend_from_slice(bytes_of("abc"));
  // The address is taken before the move, because afterwards the vector no longer owns the buffer.
  const u8* data = spare.data();
  CString s = CString::new_(std::move(spare)).unwrap();
  // The two pointers have different element types, so both are cast to void pointers to compare
  // addresses.
  EXPECT_EQ(static_cast<const void*>(s.as_ptr()), static_cast<const void*>(data));
  EXPECT_EQ(s.view(), "abc");

  auto bad = CString::new_(vec_of("x\0y"s));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.error().nul_position(), 1u);
  EXPECT_EQ(hesk_test::debug(bad.error()), "NulError(1, [120, 0, 121])");
  EXPECT_EQ(hesk_test::debug(CString::new_("a\0b"s).error()), "NulError(1, [97, 0, 98])");
}

TEST(CString, LengthsThatCannotBeCapacitiesPanic) {
  const u8 b = 0;
  // Room for the terminator means length + 1, which wraps to 0 for the largest size_t. Just one
  // byte really exists behind the pointer, so the panic has to come before the input is read. The
  // pattern also requires the reported position to be in this test file, the caller's.
  HESK_EXPECT_PANIC((void)CString::new_(keel::Bytes(&b, ~size_t{0})),
                    "c_str_test.cpp:[0-9]+:[0-9]+:\ncalled `Option::unwrap\\(\\)` on a `None` value");
  // 2^63 + 1 still fits in size_t but is over the largest allocation size, 2^63 - 1, so a
  // different check has to stop it.
  HESK_EXPECT_PANIC((void)CString::new_(keel::Bytes(&b, size_t{1} << 63)), "c_str_test.cpp:[0-9]+:[0-9]+:\ncapacity overflow");
}

TEST(CString, FromVecWithNul) {
  struct Case {
    std::string in;
    const char* error;  // nullptr: accepted
  };
  // A vector is accepted when its first zero byte is also its last byte. "\0\0" therefore fails at
  // 0, and the 41-byte case fails at 20 although it ends in a zero.
  const Case cases[] = {
      {"ab\0"s, nullptr},
      {"\0"s, nullptr},
      {long_with_nul(40, 39), nullptr},
      {"ab", "data provided is not nul terminated"},
      {"", "data provided is not nul terminated"},
      {long_with_nul(40, NONE), "data provided is not nul terminated"},
      {"a\0b\0"s, "data provided contains an interior nul byte at pos 1"},
      {"\0\0"s, "data provided contains an interior nul byte at pos 0"},
      {long_with_nul(40, 20) + '\0', "data provided contains an interior nul byte at pos 20"},
  };
  for (const Case& c : cases) {
    // Five spare bytes make the two outcomes distinguishable: acceptance has to drop them,
    // rejection has to return them.
    Vec<u8> v = Vec<u8>::with_capacity(c.in.size() + 5);
    v.extend_from_slice(bytes_of(c.in));
    const u8* data = v.data();
    auto r = CString::from_vec_with_nul(std::move(v));
    if (!c.error) {
      ASSERT_TRUE(r.is_ok()) << c.in.size();
      // This has to run before the next check, which moves the string out of the result.
      EXPECT_EQ(std_of(r.value().as_bytes_with_nul()), c.in);
      // Shrunk to exactly the length: the vector view of it has no spare byte.
      EXPECT_EQ(std::move(r.value()).into_bytes_with_nul().capacity(), c.in.size());
    } else {
      ASSERT_TRUE(r.is_err()) << c.in.size();
      EXPECT_EQ(hesk_test::display(r.error()), c.error);
      EXPECT_EQ(std_of(r.error().as_bytes()), c.in);
      Vec<u8> back = std::move(r.error()).into_bytes();
      EXPECT_EQ(back.data(), data);  // the caller's vector, unchanged
      EXPECT_EQ(back.capacity(), c.in.size() + 5);
    }
  }
  EXPECT_EQ(hesk_test::debug(CString::from_vec_with_nul(vec_of("a\0b\0"s)).error()),
            "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }");
  EXPECT_EQ(hesk_test::debug(CString::from_vec_with_nul(vec_of("a")).error()),
            "FromVecWithNulError { error_kind: NotNulTerminated, bytes: [97] }");
}

TEST(CString, FromVecUncheckedFillsTheSpareByteOrGrowsByOne) {
  struct Case {
    size_t len, cap;
  };
  // The pairs cover a vector with no room at all, a full one, one with exactly the byte needed,
  // and one with more than needed.
  for (Case c : {Case{0, 0}, Case{3, 3}, Case{3, 4}, Case{3, 10}, Case{20, 20}}) {
    Vec<u8> v = Vec<u8>::with_capacity(c.cap);
    v.extend_from_slice(bytes_of(long_with_nul(c.len, NONE)));
    CString s = CString::from_vec_unchecked(std::move(v));
    EXPECT_EQ(s.view(), long_with_nul(c.len, NONE));
    Vec<u8> back = std::move(s).into_bytes_with_nul();
    EXPECT_EQ(back.len(), c.len + 1);
    // The result is exact from any start: {3, 3} and {3, 10} both end at 4, so neither old spare
    // room nor a larger growth step may remain.
    EXPECT_EQ(back.capacity(), c.len + 1);
  }
}

TEST(CString, IntoConversionsReuseTheAllocation) {
  // The accented letter takes two bytes, so the text is 3 bytes long and its allocation is 4 with
  // the NUL.
  CString s = CString::new_("h\xC3\xA9").unwrap();
  const char* p = s.as_ptr();
  String text = std::move(s).into_string().unwrap();
  EXPECT_EQ(text.as_str(), keel::Str("h\xC3\xA9"));
  EXPECT_EQ(text.as_str().ptr, p);
  EXPECT_EQ(text.capacity(), 4u);
  EXPECT_EQ(text.as_str().ptr[3], '\0');  // the NUL stays in the spare byte

  CString t = CString::new_("abc").unwrap();
  p = t.as_ptr();
  Vec<u8> bytes = std::move(t).into_bytes();
  EXPECT_EQ(std_of(bytes.as_slice()), "abc");
  // The terminator leaves the length but not the allocation: 3 bytes of text in a capacity of 4.
  EXPECT_EQ(bytes.capacity(), 4u);
  EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(p));
  EXPECT_EQ(t.view(), "");  // moved-from reads as the empty C string

  BoxCStr boxed = CString::new_("box").unwrap().into_boxed_c_str();
  p = boxed.as_ptr();
  CString back = std::move(boxed).into_c_string();
  EXPECT_EQ(back.as_ptr(), p);
  EXPECT_EQ(back.view(), "box");

  // Ownership passes to the raw pointer here and has to return through from_raw, or the buffer
  // leaks.
  char* raw = std::move(back).into_raw();
  raw[1] = '\0';  // C code may shorten the string in place
  // The pointer carries no length, so it is found again from the first zero: the bytes b, 0, x, 0
  // read as "b".
  CString again = CString::from_raw(raw);
  EXPECT_EQ(again.view(), "b");
}

TEST(CString, IntoStringOfInvalidUtf8HandsTheCStringBack) {
  struct Case {
    std::string in;
    const char* utf8_error;
  };
  // 0xFF can never occur in UTF-8, so it is invalid outright, while C3 and E2 82 start sequences
  // that the text ends too early to finish. The terminator must stay out of the check: C3 followed
  // by 0 would be reported as invalid, not incomplete. The index is where the broken sequence
  // starts, 30 in the last case.
  const Case cases[] = {
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xC3", "incomplete utf-8 byte sequence from index 2"},
      {long_with_nul(30, NONE) + "\xE2\x82", "incomplete utf-8 byte sequence from index 30"},
  };
  for (const Case& c : cases) {
    auto r = CString::new_(std::string_view(c.in)).unwrap().into_string();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(hesk_test::display(r.error().utf8_error()), c.utf8_error);
    EXPECT_EQ(hesk_test::display(r.error()), "C string contained non-utf8 bytes");
    CString back = std::move(r.error()).into_cstring();
    EXPECT_EQ(std_of(back.as_bytes_with_nul()), c.in + '\0');
    EXPECT_EQ(std::move(back).into_bytes_with_nul().capacity(), c.in.size() + 1);
  }
  auto r = CString::new_("\xFF").unwrap().into_string();
  // The message has 33 characters, so right alignment in a width of 36 puts 3 spaces in front.
  EXPECT_EQ(hesk_test::display(r.error(), {.width = 36, .align = keel::fmt::Alignment::Right}),
            "   C string contained non-utf8 bytes");
  EXPECT_EQ(hesk_test::debug(r.error()),
            "IntoStringError { inner: \"\\xff\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }");
}

TEST(CStr, FromBytesWithNulAndUntilNul) {
  struct Case {
    std::string in;
    const char* with_nul;  // nullptr: accepted, else the error's Display
    // The error needs a marker of its own because an empty string is a valid result, as for a lone
    // zero byte.
    std::string until_nul;  // the bytes before the first NUL, or "-" for the error
  };
  // An interior zero separates the two constructors: "a\0b" is refused by the first and gives "a"
  // from the second. The wording here is "at byte pos", while the CString errors above say "at
  // pos"; both are fixed by these tests.
  const Case cases[] = {
      {"", "data provided is not nul terminated", "-"},
      {"ab", "data provided is not nul terminated", "-"},
      {"\0"s, nullptr, ""},
      {"ab\0"s, nullptr, "ab"},
      {"a\0b\0"s, "data provided contains an interior nul byte at byte pos 1", "a"},
      {"a\0b"s, "data provided contains an interior nul byte at byte pos 1", "a"},
      {long_with_nul(16, 15), nullptr, "abcdefghijklmno"},
      {long_with_nul(64, 63), nullptr, long_with_nul(63, NONE)},
      {long_with_nul(64, 40), "data provided contains an interior nul byte at byte pos 40", long_with_nul(40, NONE)},
      {long_with_nul(64, NONE), "data provided is not nul terminated", "-"},
  };
  for (const Case& c : cases) {
    auto w = CStr::from_bytes_with_nul(bytes_of(c.in));
    if (!c.with_nul) {
      ASSERT_TRUE(w.is_ok()) << c.in.size();
      EXPECT_EQ(std_of(w.value().to_bytes_with_nul()), c.in);
    } else {
      ASSERT_TRUE(w.is_err()) << c.in.size();
      EXPECT_EQ(hesk_test::display(w.error()), c.with_nul);
    }
    auto u = CStr::from_bytes_until_nul(bytes_of(c.in));
    if (c.until_nul != "-") {
      ASSERT_TRUE(u.is_ok()) << c.in.size();
      EXPECT_EQ(u.value().view(), c.until_nul);
      // The view ends right after the first zero, so bytes behind it are not included: "a\0b\0"
      // gives a length of 2.
      EXPECT_EQ(u.value().to_bytes_with_nul().len, c.until_nul.size() + 1);
    } else {
      ASSERT_TRUE(u.is_err()) << c.in.size();
      EXPECT_EQ(hesk_test::display(u.error()), "data provided does not contain a nul");
    }
  }
  EXPECT_EQ(hesk_test::debug(CStr::from_bytes_with_nul(bytes_of("a\0b\0"s)).error()), "InteriorNul { position: 1 }");
  EXPECT_EQ(hesk_test::debug(CStr::from_bytes_with_nul(bytes_of("a")).error()), "NotNulTerminated");
  EXPECT_EQ(hesk_test::debug(CStr::from_bytes_until_nul(bytes_of("a")).error()), "FromBytesUntilNulError(())");
}

TEST(CStr, TextConversionsAndDebug) {
  struct Case {
    std::string in;
    const char* debug;
    const char* lossy;
    bool valid;
  };
  // Debug output escapes byte by byte, so even a valid accented letter appears as \xc3\xa9. In the
  // lossy text the bad byte becomes U+FFFD, which is EF BF BD in UTF-8.
  const Case cases[] = {
      {"", "\"\"", "", true},
      {"a\t\xFF", "\"a\\t\\xff\"", "a\t\xEF\xBF\xBD", false},
      {"q\"'\\\x7F\xC3\xA9", "\"q\\\"\\'\\\\\\x7f\\xc3\\xa9\"", "q\"'\\\x7F\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    CString s = CString::new_(std::string_view(c.in)).unwrap();
    EXPECT_EQ(hesk_test::debug(s), c.debug);
    EXPECT_EQ(hesk_test::debug(s.as_c_str()), c.debug);
    // The box has to be made from a copy, since s is still used below.
    EXPECT_EQ(hesk_test::debug(BoxCStr::from(s)), c.debug);
    alloc::borrow::CowStr lossy = s.to_string_lossy();
    EXPECT_EQ(lossy.as_str(), keel::Str(c.lossy, std::string(c.lossy).size()));
    // Valid text is lent out as it stands; a replacement character forces a new string.
    EXPECT_EQ(lossy.is_borrowed(), c.valid);
    EXPECT_EQ(s.to_str().is_ok(), c.valid);
    if (c.valid) EXPECT_EQ(s.to_str().value(), keel::Str(c.in.data(), c.in.size()));
  }
  EXPECT_EQ(CStr::from_ptr("from ptr").view(), "from ptr");
  EXPECT_LT(CString::new_("ab").unwrap(), CString::new_("abc").unwrap());
  // Bytes have to compare as unsigned. As signed char, 0x80 would be -128 and sort before 0x7F.
  EXPECT_LT(CString::new_("a\x7F").unwrap(), CString::new_("a\x80").unwrap());
  EXPECT_EQ(CString::new_("x").unwrap(), CStr::from_ptr("x"));
}

TEST(CString, CopiesDefaultsAndCloneInto) {
  CString d;
  EXPECT_EQ(std_of(d.as_bytes_with_nul()), "\0"s);
  EXPECT_EQ(std_of(BoxCStr().as_c_str().to_bytes_with_nul()), "\0"s);

  CString a = CString::new_("copy me").unwrap();
  CString b = a.clone();
  // Equal text at a different address shows that the clone has its own buffer.
  EXPECT_NE(a.as_ptr(), b.as_ptr());
  EXPECT_EQ(b, a);
  EXPECT_EQ(alloc::ffi::c_str::to_owned(a).view(), "copy me");

  struct Case {
    const char* target;
    const char* source;
  };
  // The targets have to grow, shrink, stay empty and keep their length.
  for (Case c : {Case{"short", "a much longer source"}, Case{"a much longer target", "tiny"}, Case{"", ""},
                 Case{"same", "size"}}) {
    CString t = CString::new_(std::string_view(c.target)).unwrap();
    CString src = CString::new_(std::string_view(c.source)).unwrap();
    alloc::ffi::c_str::clone_into(src, t);
    EXPECT_EQ(t.view(), c.source);
    // The capacity follows the source and not the old target: after "tiny" it is 5, however long
    // the target was.
    EXPECT_EQ(std::move(t).into_bytes_with_nul().capacity(), std::string(c.source).size() + 1);
  }
  // A source that views the target itself: its own tail.
  CString self = CString::new_("head-tail").unwrap();
  // Skipping the 5 bytes of "head-" leaves "tail" with the string's own terminator.
  CStr tail = CStr::from_bytes_with_nul(self.as_bytes_with_nul().from(5)).unwrap();
  // The source points into the buffer being replaced, so its bytes have to be copied before that
  // buffer is overwritten or freed.
  alloc::ffi::c_str::clone_into(tail, self);
  EXPECT_EQ(self.view(), "tail");
  // Into a moved-from target.
  CString gone = std::move(self);
  alloc::ffi::c_str::clone_into(CStr::from_ptr("back"), self);
  EXPECT_EQ(self.view(), "back");
}

TEST(CString, MovedFromIsTheEmptyCString) {
  CString a = CString::new_("x").unwrap();
  CString b = std::move(a);
  EXPECT_EQ(a.view(), "");
  EXPECT_EQ(std::string(a.c_str()), "");
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(hesk_test::debug(a), "\"\"");
  // Even a moved-from string has to yield a terminator, so the vector holds one zero byte and is
  // not empty.
  EXPECT_EQ(std_of(std::move(a).into_bytes_with_nul().as_slice()), "\0"s);
  CString c = std::move(b);
  // b was emptied just above, yet it has to give a pointer that C code can read and from_raw can
  // take back.
  char* raw = std::move(b).into_raw();
  EXPECT_EQ(std::string(raw), "");
  CString owned = CString::from_raw(raw);
  EXPECT_EQ(std::move(c).into_string().unwrap().as_str(), keel::Str("x"));
}

TEST(OwnedStrings, BoxedAndCopyOnWriteConversions) {
  String s = String::with_capacity(32);
  s.push_str("boxed");
  alloc::BoxStr b = std::move(s).into_boxed_str();
  EXPECT_EQ(b.as_str(), keel::Str("boxed"));
  alloc::BoxStr c = b.clone();
  EXPECT_NE(c.as_str().ptr, b.as_str().ptr);
  String back = std::move(b).into_string();
  // Boxing dropped the spare room of the original 32 bytes, so 5 remain.
  EXPECT_EQ(back.capacity(), 5u);
  EXPECT_EQ(String::from(alloc::borrow::CowStr::borrowed("cow")).as_str(), keel::Str("cow"));

  using alloc::borrow::CowStr;
  struct Case {
    bool left_owned;
    const char* left;
    const char* right;
    const char* result;
    bool borrowed_after;
  };
  // An empty left side is replaced by the borrowed right side, even if it was owned. An empty
  // right side changes nothing, so "left" stays owned or borrowed as it was. Joining two non-empty
  // texts needs an owned result.
  const Case cases[] = {
      {false, "", "right", "right", true},   {true, "", "right", "right", true},
      {false, "left", "", "left", true},     {true, "left", "", "left", false},
      {false, "left", "+right", "left+right", false}, {true, "left", "+right", "left+right", false},
  };
  for (const Case& c : cases) {
    CowStr cow = c.left_owned ? CowStr::owned(String::from(keel::Str::from_cstr(c.left))) : CowStr::borrowed(keel::Str::from_cstr(c.left));
    cow += keel::Str::from_cstr(c.right);
    EXPECT_EQ(cow.as_str(), keel::Str::from_cstr(c.result)) << c.left << c.right;
    EXPECT_EQ(cow.is_borrowed(), c.borrowed_after) << c.left << c.right;
  }
  // An empty left side takes an owned right side over unchanged.
  String r = String::from(keel::Str("owned"));
  // The address is noted before r is moved; finding it again in the result shows that the text was
  // not copied.
  const char* rp = r.as_str().ptr;
  CowStr empty = CowStr::borrowed("");
  empty += CowStr::owned(std::move(r));
  EXPECT_TRUE(empty.is_owned());
  EXPECT_EQ(empty.as_str().ptr, rp);
  // Appending a string's own text to it, across a reallocation.
  CowStr twice = CowStr::owned(String::from(keel::Str("0123456789")));
  // The right side views the buffer that the append may replace, so the 10 old bytes have to stay
  // readable until they are copied.
  twice += twice.as_str();
  EXPECT_EQ(twice.as_str(), keel::Str("01234567890123456789"));
}

}  // namespace
