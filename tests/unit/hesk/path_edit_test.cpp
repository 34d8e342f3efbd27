// PathBuf editing, lossy display and debug of paths and OS strings, OS string conversions.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <string>
#include <string_view>

#include "hesk/ffi/os_str.h"
#include "hesk/path.h"
#include "unit/support/render.h"

using hesk::ffi::OsStr;
using hesk::ffi::OsString;
using hesk::path::Path;
using hesk::path::PathBuf;

namespace {

OsStr O(std::string_view s) { return OsStr(keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size())); }
Path P(std::string_view s) { return Path(O(s)); }
PathBuf B(std::string_view s) { return PathBuf::from(P(s)); }
std::string T(OsStr s) { return std::string(reinterpret_cast<const char*>(s.bytes.ptr), s.bytes.len); }
std::string T(const PathBuf& p) { return T(p.as_os_str()); }

TEST(PathBufEdit, PushPopAndFileName) {
  struct Case {
    std::string_view base, pushed, want;
  };
  // A separator is added when the base is not empty and lacks one, even for an empty argument: "a"
  // becomes "a/". Existing ones stay, as in "a//b". An argument with a root replaces the whole
  // base.
  const Case pushes[] = {
      {"a", "", "a/"}, {"a/", "b", "a/b"}, {"a", "/c", "/c"}, {"", "b", "b"}, {"/", "b", "/b"}, {"a//", "b", "a//b"},
  };
  for (const Case& c : pushes) {
    PathBuf p = B(c.base);
    p.push(P(c.pushed));
    EXPECT_EQ(T(p), c.want) << c.base << " + " << c.pushed;
    EXPECT_EQ(T(P(c.base).join(P(c.pushed))), c.want);
  }

  struct Pop {
    std::string_view path;
    bool popped;
    std::string_view want;
  };
  // "/" and "" have no parent, so pop returns false and leaves them as they are. In "a/./b/." the
  // ignored "." parts go along with "b", leaving "a".
  const Pop pops[] = {{"/a/b", true, "/a"}, {"/a", true, "/"}, {"/", false, "/"}, {"", false, ""},
                      {"a", true, ""},      {"a/b/", true, "a"}, {"a/./b/.", true, "a"}};
  for (const Pop& c : pops) {
    PathBuf p = B(c.path);
    EXPECT_EQ(p.pop(), c.popped) << c.path;
    EXPECT_EQ(T(p), c.want) << c.path;
  }

  // An existing file name is replaced; where there is none, as in "/" or "a/..", the new one is
  // added.
  const Case names[] = {{"a/b", "c", "a/c"}, {"a/b/", "c", "a/c"}, {"a", "c", "c"},
                        {"/", "c", "/c"},     {"a/..", "c", "a/../c"}, {"", "c", "c"}};
  for (const Case& c : names) {
    PathBuf p = B(c.base);
    p.set_file_name(O(c.pushed));
    EXPECT_EQ(T(p), c.want) << c.base << " name " << c.pushed;
  }
}

TEST(PathBufEdit, PushOfItsOwnBytes) {
  // The argument views the buffer that the push grows.
  PathBuf p = B("abc");
  // Each push turns n bytes into 2n + 1, the extra one being the separator: 3, 7, 15, 31, 63, 127,
  // 255. Growing may move the buffer, so push must not read the argument from storage it has
  // already released.
  for (int i = 0; i < 6; ++i) p.push(p.as_path());
  EXPECT_EQ(p.as_os_str().len(), 64u * 4 - 1);
  PathBuf q = B("/x/y");
  // The argument has a root, so it replaces the very buffer it is stored in.
  q.push(q.as_path());
  EXPECT_EQ(T(q), "/x/y");
  PathBuf r = B("dir/name");
  r.set_extension(*r.file_name());
  EXPECT_EQ(T(r), "dir/name.name");
}

TEST(PathBufEdit, Extensions) {
  struct Case {
    std::string_view path, ext;
    bool changed;
    std::string_view want;
  };
  // "/" and "a/.." have no file name, so the call returns false and changes nothing. An empty
  // extension removes the old one with its dot, and ".profile" counts as having none. The
  // separator after "b.txt" is dropped.
  const Case sets[] = {
      {"a/b.txt/", "md", true, "a/b.md"}, {"a/b.txt/", "", true, "a/b"}, {"/", "md", false, "/"},
      {"a/b", "c", true, "a/b.c"},        {".profile", "x", true, ".profile.x"}, {"a.tar.gz", "zip", true, "a.tar.zip"},
      {"a/..", "x", false, "a/.."},       {"a.", "b", true, "a.b"},
  };
  for (const Case& c : sets) {
    PathBuf p = B(c.path);
    EXPECT_EQ(p.set_extension(O(c.ext)), c.changed) << c.path;
    EXPECT_EQ(T(p), c.want) << c.path;
    PathBuf w = P(c.path).with_extension(O(c.ext));
    EXPECT_EQ(T(w), c.want) << c.path;
    // The copy is allocated once, with room for the result.
    EXPECT_GE(w.capacity(), w.as_os_str().len()) << c.path;
  }
  // Both results are "a/b.md", 6 bytes. The first source has 7, so the capacity must be computed
  // from the result and not from the source.
  EXPECT_EQ(P("a/b.txt").with_extension(O("md")).capacity(), 6u);
  EXPECT_EQ(P("a/b").with_extension(O("md")).capacity(), 6u);

  // add_extension keeps the old extension and appends after it. An empty one leaves the text alone
  // but still returns true.
  const Case adds[] = {
      {"a.tar", "gz", true, "a.tar.gz"}, {"a/b/", "x", true, "a/b.x"}, {"a", "", true, "a"}, {"/", "x", false, "/"},
  };
  for (const Case& c : adds) {
    PathBuf p = B(c.path);
    EXPECT_EQ(p.add_extension(O(c.ext)), c.changed) << c.path;
    EXPECT_EQ(T(p), c.want) << c.path;
  }
}

TEST(PathBufEditDeathTest, ExtensionWithSeparatorPanics) {
  HESK_EXPECT_PANIC(
      {
        PathBuf p = B("a.txt");
        p.set_extension(O("x/y"));
      },
      "extension cannot contain path separators: \"x/y\"");
}

TEST(PathBufEdit, BoxedPathIsExactlyItsLength) {
  PathBuf p = PathBuf::with_capacity(100);
  p.push(P("a/b"));
  // Boxing gives up the spare capacity, so the buffer reserved for 100 bytes comes back with 3.
  hesk::path::BoxPath boxed = static_cast<PathBuf&&>(p).into_boxed_path();
  EXPECT_EQ(T(boxed.as_path().as_os_str()), "a/b");
  PathBuf back = static_cast<hesk::path::BoxPath&&>(boxed).into_path_buf();
  EXPECT_EQ(T(back), "a/b");
  EXPECT_EQ(back.capacity(), 3u);
  EXPECT_EQ(T(P("xyz").to_boxed_path().as_path().as_os_str()), "xyz");
  EXPECT_EQ(P("").to_boxed_path().as_path().as_os_str().len(), 0u);
}

TEST(OsStrText, LossyDisplayPadsOnlyAFinalValidRun) {
  using hesk_test::Spec;
  Spec width5{.width = 5};
  // The width applies to the last valid run alone: "b" is filled to 5 columns, not the whole text.
  // The literal is split because "b" would otherwise be read as another hex digit.
  EXPECT_EQ(hesk_test::display(O("a\xFF" "b"), width5), "a\xEF\xBF\xBD" "b    ");
  EXPECT_EQ(hesk_test::display(O("ab"), width5), "ab   ");
  EXPECT_EQ(hesk_test::display(O(""), width5), "     ");
  EXPECT_EQ(hesk_test::display(O("ab\xFF"), width5), "ab\xEF\xBF\xBD");
  // One replacement per invalid sequence: a truncated 3-byte sequence is one sequence.
  EXPECT_EQ(hesk_test::display(O("\xE2\x82" "x\xC0\xAF")), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(hesk_test::display(P("/tmp/\xC3\xA9").display()), "/tmp/\xC3\xA9");
}

TEST(OsStrText, LossyDebugEscapes) {
  struct Case {
    std::string_view bytes, want;
  };
  // Invalid bytes are escaped one by one, so the encoded surrogate ED A0 80 gives three escapes.
  // The combining accent is valid but is escaped too, while a plain accented letter is not. The
  // length 13 is explicit so that the zero byte stays in the view.
  const Case cases[] = {
      {"a\xFF'", "\"a\\xFF\\'\""},
      {std::string_view("tab\there\n\r\\\"\x00", 13), "\"tab\\there\\n\\r\\\\\\\"\\0\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"e\xCC\x81", "\"e\\u{301}\""},
      {"\x7F\x01", "\"\\u{7f}\\u{1}\""},
      {"\xF0\x9F\x98\x80\xED\xA0\x80", "\"\xF0\x9F\x98\x80\\xED\\xA0\\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(hesk_test::debug(O(c.bytes)), c.want);
  EXPECT_EQ(hesk_test::debug(B("/x\xFE")), "\"/x\\xFE\"");
}

TEST(OsStrConvert, Utf8AndOwnership) {
  EXPECT_EQ(O("ok").to_str(), keel::Option<keel::Str>(keel::Str("ok")));
  EXPECT_FALSE(O("\xFF").to_str().is_some());
  hesk::ffi::CowStr valid = O("valid").to_string_lossy();
  EXPECT_TRUE(valid.is_borrowed());
  hesk::ffi::CowStr lossy = O("a\xFF").to_string_lossy();
  EXPECT_FALSE(lossy.is_borrowed());
  EXPECT_EQ(lossy.as_str(), keel::Str("a\xEF\xBF\xBD"));

  auto good = OsString::from(O("text")).into_string();
  ASSERT_TRUE(good.is_ok());
  EXPECT_EQ(good.value(), keel::Str("text"));
  // A failed conversion must give the original bytes back inside the error, so nothing is lost.
  auto bad = OsString::from(O("bad\x80")).into_string();
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(T(bad.error().as_os_str()), "bad\x80");

  EXPECT_EQ(T(O("MiXeD-\xC3\x89").to_ascii_lowercase()), "mixed-\xC3\x89");
  EXPECT_EQ(T(O("MiXeD-\xC3\xA9").to_ascii_uppercase()), "MIXED-\xC3\xA9");

  OsString target = OsString::with_capacity(64);
  const keel::u8* buffer = target.as_bytes().ptr;
  // The target has room for the text, so its buffer must be reused; the unchanged pointer shows
  // it.
  O("copied").clone_into(target);
  EXPECT_EQ(T(target.as_os_str()), "copied");
  EXPECT_EQ(target.as_bytes().ptr, buffer);
  // Source and target overlap: the bytes from offset 2 move to the front of their own buffer, and
  // "copied" becomes "pied".
  OsStr(target.as_bytes().from(2)).clone_into(target);
  EXPECT_EQ(T(target.as_os_str()), "pied");

  OsString big = OsString::with_capacity(50);
  big.push(O("abc"));
  hesk::ffi::BoxOsStr boxed = static_cast<OsString&&>(big).into_boxed_os_str();
  EXPECT_EQ(T(boxed.as_os_str()), "abc");
  EXPECT_EQ(static_cast<hesk::ffi::BoxOsStr&&>(boxed).into_os_string().capacity(), 3u);
  EXPECT_EQ(hesk::ffi::BoxOsStr::empty_box().len(), 0u);

  // As a text sink.
  OsString sink = OsString::from(O("x="));
  keel::fmt::Formatter f(&sink, &OsString::WRITE_VTABLE);
  EXPECT_TRUE(f.write_str("1").is_ok());
  // 0xE9 is a code point and is stored as its two UTF-8 bytes, C3 A9.
  EXPECT_TRUE(f.write_char(0xE9).is_ok());
  EXPECT_EQ(T(sink.as_os_str()), "x=1\xC3\xA9");
}

TEST(OsStrBoundary, AcceptedIndices) {
  OsStr s = O("a\xC3\xA9\xFF\xF0\x9F\x98\x80z");  // a, é, invalid byte, emoji, z
  // Offsets 3 and 4 lie on either side of the invalid byte, so a cut next to it is allowed. 9 is
  // the length, and the end of the string counts as a boundary.
  for (keel::usize i : {0u, 1u, 3u, 4u, 8u, 9u}) s.check_public_boundary(i);
  EXPECT_EQ(T(s.slice_encoded_bytes(1, 3)), "\xC3\xA9");
  EXPECT_EQ(T(s.slice_encoded_bytes(4, 8)), "\xF0\x9F\x98\x80");
}

TEST(OsStrBoundaryDeathTest, RejectedIndices) {
  OsStr s = O("a\xC3\xA9\xF0\x9F\x98\x80");
  // The string has 7 bytes. Offset 2 is inside the character at 1 and 2, 5 is inside the emoji at
  // 3 to 6, and 8 is past the end, which is reported with a different message.
  HESK_EXPECT_PANIC(s.check_public_boundary(2), "byte index 2 is not an OsStr boundary");
  HESK_EXPECT_PANIC(s.check_public_boundary(5), "byte index 5 is not an OsStr boundary");
  HESK_EXPECT_PANIC(s.check_public_boundary(8), "mid > len");
}

}  // namespace
