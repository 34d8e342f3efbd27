// Path components, parents and file names, equality and order, prefix matching.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hesk/path.h"
#include "unit/support/render.h"

using hesk::path::Component;
using hesk::path::Components;
using hesk::path::Path;
using hesk::path::PathBuf;

namespace {

// Borrows the bytes of s, so the string behind it must outlive the path and the components taken
// from it.
Path P(std::string_view s) { return Path(hesk::ffi::OsStr(keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size()))); }
std::string T(hesk::ffi::OsStr s) { return std::string(reinterpret_cast<const char*>(s.bytes.ptr), s.bytes.len); }
std::string T(Path p) { return T(p.inner); }
std::string T(keel::Option<hesk::ffi::OsStr> s) { return s ? T(*s) : "<none>"; }
std::string T(keel::Option<Path> p) { return p ? T(*p) : "<none>"; }

// Component texts: "/" for the root, "." and ".." for the directory components.
std::vector<std::string> forward(std::string_view s) {
  std::vector<std::string> out;
  Components c = P(s).components();
  while (auto comp = c.next()) out.push_back(T(comp->as_os_str()));
  return out;
}
// Reads from the back but inserts at the front, so the result is in path order and can be compared
// with the same expected list as forward.
std::vector<std::string> backward(std::string_view s) {
  std::vector<std::string> out;
  Components c = P(s).components();
  while (auto comp = c.next_back()) out.insert(out.begin(), T(comp->as_os_str()));
  return out;
}

using Texts = std::vector<std::string>;

TEST(PathComponents, GrammarFromBothEnds) {
  struct Case {
    std::string_view path;
    Texts want;
  };
  // Repeated and trailing separators vanish. "." counts just at the start of a path without a
  // root: "./a" keeps it, "a/./b" and "/./a/." drop it, and "././a" keeps one. ".." is kept as
  // written and not resolved, and "..." and ".a" are ordinary names.
  const Case cases[] = {
      {"/", {"/"}},
      {"", {}},
      {".", {"."}},
      {"./a", {".", "a"}},
      {"a/./b", {"a", "b"}},
      {"a/../b", {"a", "..", "b"}},
      {"//a//b/", {"/", "a", "b"}},
      {"/..", {"/", ".."}},
      {"..", {".."}},
      {".a", {".a"}},
      {"a/.", {"a"}},
      {"./", {"."}},
      {"/./a/.", {"/", "a"}},
      {"././a", {".", "a"}},
      {".//a", {".", "a"}},
      {"...", {"..."}},
      {"a\xFF/b", {"a\xFF", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forward(c.path), c.want) << c.path;
    EXPECT_EQ(backward(c.path), c.want) << c.path;
  }
  // The loops above compare texts; the kinds are checked separately here, one path for each way a
  // path can begin.
  Components c = P("/a").components();
  auto first = c.next();
  ASSERT_TRUE(first.is_some());
  EXPECT_EQ(first->kind, Component::Kind::RootDir);
  EXPECT_EQ(c.next()->kind, Component::Kind::Normal);
  EXPECT_EQ(P("./x").components().next()->kind, Component::Kind::CurDir);
  EXPECT_EQ(P("../x").components().next()->kind, Component::Kind::ParentDir);
}

TEST(PathComponents, FrontAndBackMeetWithoutRepeats) {
  // One iterator is consumed from both ends. Once "/" and "c" are taken, as_path gives "a/b"
  // without the separators around it. Then "a" and "b" go, and both directions must report the
  // end.
  Components c = P("/a/b/c").components();
  EXPECT_EQ(T(c.next()->as_os_str()), "/");
  EXPECT_EQ(T(c.next_back()->as_os_str()), "c");
  EXPECT_EQ(T(c.as_path()), "a/b");
  EXPECT_EQ(T(c.next()->as_os_str()), "a");
  EXPECT_EQ(T(c.next_back()->as_os_str()), "b");
  EXPECT_FALSE(c.next().is_some());
  EXPECT_FALSE(c.next_back().is_some());

  Components d = P("./x").components();
  // The leading "." must also come out of next_back, and once taken there it must not appear again
  // at the front.
  EXPECT_EQ(T(d.next_back()->as_os_str()), "x");
  EXPECT_EQ(T(d.next_back()->as_os_str()), ".");
  EXPECT_FALSE(d.next().is_some());
}

TEST(PathComponents, ParentAndFileNameParts) {
  struct Case {
    std::string_view path, parent, file_name, stem, extension, prefix;
  };
  // The stem ends at the last dot and the prefix at the first, but a dot at the start of the name
  // does not split it. So "a.tar.gz" gives stem "a.tar", extension "gz" and prefix "a", while
  // ".bashrc" is all stem. "..." gives "..", "" and ".". A path ending in ".." has a parent but no
  // file name.
  const Case cases[] = {
      {"/a", "/", "a", "a", "<none>", "a"},
      {"/", "<none>", "<none>", "<none>", "<none>", "<none>"},
      {"a", "", "a", "a", "<none>", "a"},
      {"", "<none>", "<none>", "<none>", "<none>", "<none>"},
      {"a/b/", "a", "b", "b", "<none>", "b"},
      {"./a", ".", "a", "a", "<none>", "a"},
      {"a/./b", "a", "b", "b", "<none>", "b"},
      {"a/..", "a", "<none>", "<none>", "<none>", "<none>"},
      {".", "", "<none>", "<none>", "<none>", "<none>"},
      {"x/a.tar.gz", "x", "a.tar.gz", "a.tar", "gz", "a"},
      {".bashrc", "", ".bashrc", ".bashrc", "<none>", ".bashrc"},
      {"a.", "", "a.", "a", "", "a"},
      {".a.b", "", ".a.b", ".a", "b", ".a"},
      {"..", "", "<none>", "<none>", "<none>", "<none>"},
      {"d/...", "d", "...", "..", "", "."},
  };
  for (const Case& c : cases) {
    Path p = P(c.path);
    EXPECT_EQ(T(p.parent()), c.parent) << c.path;
    EXPECT_EQ(T(p.file_name()), c.file_name) << c.path;
    EXPECT_EQ(T(p.file_stem()), c.stem) << c.path;
    EXPECT_EQ(T(p.extension()), c.extension) << c.path;
    EXPECT_EQ(T(p.file_prefix()), c.prefix) << c.path;
  }
  EXPECT_TRUE(P("/x").is_absolute());
  EXPECT_FALSE(P("x/").is_absolute());
  EXPECT_FALSE(P("").is_absolute());
}

TEST(PathCompare, EqualityAndOrderAreComponentWise) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  // "/z" sorts before "a" because a root precedes a name. "a/b.c" sorts after "a/b/c" although "."
  // is a smaller byte than "/": the second components are "b.c" and "b", and the longer one is
  // greater.
  const Case cases[] = {
      {"a/b", "a//b/", 0}, {"a/b", "a/./b", 0},  {"a/b", "./a/b", 1},  {"a/b", "a/c", -1},
      {"a", "a/b", -1},    {"/z", "a", -1},       {"a/b.c", "a/b/c", 1}, {"", "", 0},
      {"/", "//", 0},      {"/a/b", "/a/bc", -1}, {"a/..", "a", 1},     {"..", ".", 1},
      {"/x/y", "/x/y/", 0}, {"ab", "a/b", 1},
  };
  for (const Case& c : cases) {
    int got = hesk::path::compare(P(c.a), P(c.b));
    // Reduces the result to -1, 0 or 1, so the check depends on the sign and not on the size.
    EXPECT_EQ(got < 0 ? -1 : got > 0, c.order) << c.a << " vs " << c.b;
    int back = hesk::path::compare(P(c.b), P(c.a));
    EXPECT_EQ(back < 0 ? -1 : back > 0, -c.order) << c.b << " vs " << c.a;
    EXPECT_EQ(P(c.a) == P(c.b), c.order == 0) << c.a << " vs " << c.b;
  }
}

// The shortcuts of equality and order (identical bytes, the shared prefix skip) must agree
// with a plain component-by-component comparison.
TEST(PathCompare, ShortcutsAgreeWithComponentComparison) {
  // The fixed seed yields the same pairs on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  const char alphabet[] = {'a', 'b', '.', '/'};
  auto random_path = [&] {
    // Lengths run from 0 to 8, and the small alphabet makes dots, separators and equal pieces
    // frequent.
    std::string s(rng() % 9, 'a');
    for (char& ch : s) ch = alphabet[rng() % 4];
    return s;
  };
  auto plain = [](std::string_view a, std::string_view b) {
    Components x = P(a).components(), y = P(b).components();
    for (;;) {
      auto cx = x.next(), cy = y.next();
      // If one side ends first, the longer path is greater; if both end together, they are equal.
      if (!cx || !cy) return cx ? 1 : cy ? -1 : 0;
      if (cx->kind != cy->kind) return cx->kind < cy->kind ? -1 : 1;
      if (int c = compare(cx->normal, cy->normal)) return c;
    }
  };
  for (int i = 0; i < 3000; ++i) {
    std::string a = random_path(), b = random_path();
    if (i % 3 == 0) b = a.substr(0, a.size() / 2) + b;  // long shared prefixes
    int want = plain(a, b);
    int got = hesk::path::compare(P(a), P(b));
    ASSERT_EQ(got < 0 ? -1 : got > 0, want) << a << " vs " << b;
    ASSERT_EQ(P(a) == P(b), want == 0) << a << " vs " << b;
  }
}

TEST(PathPrefix, StripStartsEnds) {
  struct Case {
    std::string_view path, base;
    bool starts;
    std::string_view rest;
  };
  // Matching goes by whole components, so "/ab" is no prefix of "/a/b", while "a//./b//c" starts
  // with "a/b" and leaves "c". An empty base matches and leaves the path whole.
  const Case cases[] = {
      {"/a/b", "/a", true, "b"},   {"/a/b", "/a/", true, "b"},     {"/a/b", "/a/b/c", false, ""},
      {"/a/b", "/ab", false, ""},  {"/a/b", "/a/b", true, ""},     {"a/b/", "a", true, "b"},
      {"./a/b", ".", true, "a/b"}, {"/a/b", "a", false, ""},       {"a", "", true, "a"},
      {"a//./b//c", "a/b", true, "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P(c.path).starts_with(P(c.base)), c.starts) << c.path << " " << c.base;
    auto r = P(c.path).strip_prefix(P(c.base));
    EXPECT_EQ(r.is_ok(), c.starts) << c.path << " " << c.base;
    if (r.is_ok()) EXPECT_EQ(T(r.value()), c.rest) << c.path << " " << c.base;
  }
  EXPECT_TRUE(P("a/b").ends_with(P("b")));
  EXPECT_TRUE(P("a/b/").ends_with(P("a/b")));
  EXPECT_FALSE(P("a/b").ends_with(P("a/b/c")));
  EXPECT_FALSE(P("a/bb").ends_with(P("b")));
  // "/b" begins with the root component, which would have to match "a" here.
  EXPECT_FALSE(P("/a/b").ends_with(P("/b")));
  auto err = P("/a").strip_prefix(P("/b"));
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(hesk_test::display(err.error()), "prefix not found");
  EXPECT_EQ(hesk_test::debug(err.error()), "StripPrefixError(())");
}

TEST(PathDebug, IteratorsAndComponents) {
  EXPECT_EQ(hesk_test::debug(P("/a/../b'").components()),
            "Components([RootDir, Normal(\"a\"), ParentDir, Normal(\"b\\'\")])");
  EXPECT_EQ(hesk_test::debug(P("./x").iter()), "Iter([\".\", \"x\"])");
  EXPECT_EQ(hesk_test::debug(P("").components()), "Components([])");
  EXPECT_EQ(hesk_test::debug_alt(P("/a").components()),
            "Components(\n    [\n        RootDir,\n        Normal(\n            \"a\",\n        ),\n    ],\n)");
  // Debug output covers what is left to iterate: next() has taken the root, so two names remain.
  Components partly = P("/a/b").components();
  partly.next();
  EXPECT_EQ(hesk_test::debug(partly), "Components([Normal(\"a\"), Normal(\"b\")])");
}

}  // namespace
