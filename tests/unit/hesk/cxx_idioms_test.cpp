// The C++ idioms of the front end: range-for over the OS-layer iterators, owned-string
// operators, and strings of every kind where a path or file contents are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "alloc/fmt.h"
#include "alloc/string.h"
#include "alloc/vec.h"
#include "fs_support.h"
#include "hesk/env.h"
#include "hesk/fs.h"
#include "hesk/io/util.h"
#include "unit/expect_panic.h"
#include "hesk/path.h"

namespace {

using alloc::String;
using keel::Str;

// A Str is a pointer with a length, so the length is passed on instead of relying on a terminator.
// The copy also stays valid after a temporary source is gone.
std::string str(Str s) { return std::string(s.ptr, s.len); }

TEST(CxxIdioms, RangeForOverOsIterators) {
  // Buffered lines: each item is the line or the read error.
  hesk::io::SliceReader reader(Str("alpha\r\nbeta\ngamma").as_bytes());
  // Both "\r\n" and "\n" are stripped from the items, and "gamma" counts as a line although no
  // newline ends it.
  std::vector<std::string> lines;
  for (auto& line : reader.lines()) lines.push_back(str(line.value()));
  EXPECT_EQ(lines, (std::vector<std::string>{"alpha", "beta", "gamma"}));

  std::vector<std::string> parts;
  for (const hesk::path::Component& c : hesk::path::Path("/usr/./lib/../x").components())
    parts.push_back(str(c.as_os_str().to_str().unwrap()));
  // The "." is dropped, but ".." stays because going up cannot be resolved from the text alone
  // when lib might be a symbolic link. The root is an item of its own.
  EXPECT_EQ(parts, (std::vector<std::string>{"/", "usr", "lib", "..", "x"}));

  keel::usize n = 0;
  // Adds one for each argument that is not empty; the program name alone is enough to satisfy the
  // check.
  for (const String& a : hesk::env::args()) n += a.len() > 0;
  EXPECT_GE(n, 1u);

  std::vector<std::string> paths;
  for (const auto& p : hesk::env::split_paths(Str("/bin::/usr/bin"))) paths.push_back(str(p.as_path().to_str().unwrap()));
  // The empty text between the two colons is kept as a piece, so positions in the list are
  // preserved.
  EXPECT_EQ(paths, (std::vector<std::string>{"/bin", "", "/usr/bin"}));
}

TEST(CxxIdioms, StringOperators) {
  String s = String::from("ab");
  s += "cd";
  String t = s + "!";
  String u = std::move(t) + Str("?");
  EXPECT_TRUE(s == Str("abcd"));
  EXPECT_TRUE(u == Str("abcd!?"));
  EXPECT_TRUE(s < u);
  EXPECT_TRUE(String::from("b") > String::from("abc"));
  EXPECT_TRUE((String::from("x") <=> Str("x")) == 0);
  std::string_view v = u;
  EXPECT_EQ(v, "abcd!?");
  EXPECT_EQ(str(alloc::format<"{}|{:>6}">(s, String::from("r"))), "abcd|     r");
  alloc::Vec<int> xs = {3, 1, 2};
  EXPECT_EQ(str(alloc::format<"{:?}">(xs)), "[3, 1, 2]");
  // Text is accepted where bytes are: literals without their NUL, owned and C++ strings.
  keel::Bytes lit = "abc";
  keel::Bytes owned = u;
  std::string four("four");
  keel::Bytes cxx = four;
  EXPECT_EQ(lit.len, 3u);
  EXPECT_EQ(owned.ptr, u.as_bytes().ptr);
  EXPECT_EQ(cxx.ptr, reinterpret_cast<const keel::u8*>(four.data()));
  EXPECT_EQ(cxx.len, 4u);
  keel::panic::Location loc("src/x.cpp", 7, 9);
  EXPECT_EQ(str(alloc::format<"at {}">(loc)), "at src/x.cpp:7:9");
}

// Standard strings format as the library's own text does, under Display and Debug, in every
// entry (format, write_to, panic messages); bytes that are not UTF-8 stay visible.
TEST(CxxIdioms, StandardStringsFormatAsText) {
  std::string name = "ann \"a\"";
  std::string_view view = "view";
  const char* c_text = "c";
  EXPECT_EQ(str(alloc::format<"{} [{:>6}] {} {:?} {:?}">(name, view, c_text, name, view)),
            "ann \"a\" [  view] c \"ann \\\"a\\\"\" \"view\"");
  EXPECT_EQ(str(alloc::format<"{:?}">(std::string("tab\t"))), str(alloc::format<"{:?}">(Str("tab\t"))));
  std::string invalid = "a\xff" "b";
  EXPECT_EQ(str(alloc::format<"{}|{:?}">(invalid, invalid)), "a\xEF\xBF\xBD" "b|\"a\\xFFb\"");
  String out;
  ASSERT_TRUE(keel::fmt::write_to<"<{:^5}>">(out, std::string("ab")).is_ok());
  EXPECT_EQ(str(out), "< ab  >");
  EXPECT_EQ(hesk_test::capture_panic([&] { hesk::panic::panic<"bad {}">(view); }).message, "bad view");
  // Borrowed-or-owned and boxed strings print like String.
  EXPECT_EQ(str(alloc::format<"{} {:?} {:?}">(String::from_utf8_lossy(invalid), alloc::borrow::CowStr::borrowed("x"),
                                              alloc::BoxStr::from("y"))),
            "a\xEF\xBF\xBD" "b \"x\" \"y\"");
}

using CxxPaths = fs_support::TempDir;

TEST_F(CxxPaths, EveryStringKindIsAPathAndText) {
  // Between them, the writes and reads in this test pass paths as std::string, string_view,
  // PathBuf and String, and contents as a literal, String and std::string.
  std::string file = at("a.txt");
  ASSERT_TRUE(hesk::fs::write(file, "literal text").is_ok());
  EXPECT_EQ(str(hesk::fs::read_to_string(std::string_view(file)).unwrap()), "literal text");

  hesk::path::PathBuf base = hesk::path::Path(dir).to_path_buf();
  hesk::path::PathBuf joined = base.join("b.txt");
  String body = String::from("owned ");
  body += "text";
  ASSERT_TRUE(hesk::fs::write(joined, body).is_ok());
  // Here the path is an owned String and the contents a std::string, the reverse of the usual
  // pairing.
  ASSERT_TRUE(hesk::fs::write(String::from(Str(at("c.txt"))), std::string("std text")).is_ok());
  EXPECT_EQ(str(hesk::fs::read_to_string(at("b.txt")).unwrap()), "owned text");
  EXPECT_EQ(str(hesk::fs::read_to_string(at("c.txt")).unwrap()), "std text");

  std::vector<std::string> names;
  for (auto& entry : hesk::fs::read_dir(base).unwrap()) names.push_back(str(entry.value().file_name().as_os_str().to_str().unwrap()));
  // Directory order is up to the file system, so the names are sorted before comparing. The
  // expected list also shows that "." and ".." are not reported.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

}  // namespace
