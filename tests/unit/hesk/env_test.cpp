// Environment variables, the environment snapshot, PATH-style lists, the working, home,
// temporary and executable paths, the C library version, absolute paths.
#include <errno.h>
#include <gnu/libc-version.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hesk/env.h"
#include "unit/expect_panic.h"
#include "unit/hesk/fs_support.h"

using fs_support::err_text;
using fs_support::P;
using hesk::ffi::OsStr;
using hesk::io::ErrorKind;

namespace {

// Takes a std::string so that a test can pass embedded NULs by giving an explicit length.
OsStr O(const std::string& s) { return OsStr(fs_support::B(s)); }
// Goes back to std::string byte for byte, so comparisons also work for values that are not UTF-8.
std::string T(hesk::ffi::OsStr s) { return fs_support::S(s.bytes); }
std::string T(const hesk::path::PathBuf& p) { return T(p.as_os_str()); }

// Restores a variable on scope exit.
class SavedVar {
 public:
  // Copies the value at once, because a later setenv may invalidate the pointer getenv returned.
  // had_ keeps a variable that was unset apart from one that was set to an empty string.
  explicit SavedVar(const char* name) : name_(name) {
    const char* v = ::getenv(name);
    if (v) value_ = v, had_ = true;
  }
  ~SavedVar() {
    if (had_) ::setenv(name_, value_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive this object. A test that builds the name at run time has
  // to declare that string first, since locals are destroyed in reverse order.
  const char* name_;
  std::string value_;
  bool had_ = false;
};

TEST(EnvVar, SetGetRemove) {
  SavedVar saved("HESK_ENV_TEST");
  // The value holds "=", a space and a two-byte UTF-8 character, none of which may be altered or
  // end the value early.
  ASSERT_TRUE(hesk::env::set_var(O("HESK_ENV_TEST"), O("v=1 é")).is_ok());
  EXPECT_EQ(std::string(::getenv("HESK_ENV_TEST")), "v=1 é");  // visible to C code
  auto v = hesk::env::var(O("HESK_ENV_TEST"));
  ASSERT_TRUE(v.is_ok());
  EXPECT_EQ(v.value(), keel::Str("v=1 é"));
  ASSERT_TRUE(hesk::env::remove_var(O("HESK_ENV_TEST")).is_ok());
  EXPECT_FALSE(hesk::env::var_os(O("HESK_ENV_TEST")).is_some());
  auto missing = hesk::env::var(O("HESK_ENV_TEST"));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().kind(), hesk::env::VarError::Kind::NotPresent);
  EXPECT_EQ(hesk_test::display(missing.error()), "environment variable not found");
  EXPECT_EQ(hesk_test::debug(missing.error()), "NotPresent");
  EXPECT_TRUE(hesk::env::remove_var(O("HESK_ENV_TEST")).is_ok());  // removing an unset one is fine

  // An empty value counts as set: var() returns Ok with "" instead of NotPresent.
  ASSERT_TRUE(hesk::env::set_var(O("HESK_ENV_TEST"), O("")).is_ok());
  EXPECT_EQ(hesk::env::var(O("HESK_ENV_TEST")).value(), keel::Str(""));
}

TEST(EnvVar, NonUtf8ValuesAreKeptByteForByte) {
  SavedVar saved("HESK_ENV_RAW");
  ASSERT_TRUE(hesk::env::set_var(O("HESK_ENV_RAW"), O("a\xFF\x01")).is_ok());
  auto raw = hesk::env::var_os(O("HESK_ENV_RAW"));
  ASSERT_TRUE(raw.is_some());
  EXPECT_EQ(T(raw->as_os_str()), "a\xFF\x01");
  auto text = hesk::env::var(O("HESK_ENV_RAW"));
  ASSERT_TRUE(text.is_err());
  EXPECT_EQ(text.error().kind(), hesk::env::VarError::Kind::NotUnicode);
  // The error carries the original bytes, so a caller that gets NotUnicode can still recover the
  // value.
  EXPECT_EQ(T(text.error().value().as_os_str()), "a\xFF\x01");
  EXPECT_EQ(hesk_test::display(text.error()), "environment variable was not valid unicode: \"a\\xFF\\u{1}\"");
  EXPECT_EQ(hesk_test::debug(text.error()), "NotUnicode(\"a\\xFF\\u{1}\")");
}

TEST(EnvVar, BadNamesAndValues) {
  // The explicit length of 3 keeps the "\0B" part; built from the plain literal, the string would
  // end after "A".
  std::string nul_name("A\0B", 3);
  // Lookups treat a name that cannot exist as absent, whereas set_var and remove_var below report
  // it as an error.
  EXPECT_FALSE(hesk::env::var_os(O(nul_name)).is_some());
  EXPECT_EQ(hesk::env::var(O(nul_name)).error().kind(), hesk::env::VarError::Kind::NotPresent);
  auto set_nul = hesk::env::set_var(O(nul_name), O("x"));
  EXPECT_EQ(err_text(set_nul), "file name contained an unexpected NUL byte");
  EXPECT_EQ(set_nul.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(err_text(hesk::env::set_var(O("HESK_OK"), O(std::string("x\0y", 3)))),
            "file name contained an unexpected NUL byte");
  EXPECT_EQ(err_text(hesk::env::remove_var(O(nul_name))), "file name contained an unexpected NUL byte");
  // The rejected value must not leave a truncated "x" behind.
  EXPECT_FALSE(hesk::env::var_os(O("HESK_OK")).is_some());

  // The C library refuses empty names and names with '='.
  auto empty = hesk::env::set_var(O(""), O("x"));
  EXPECT_EQ(empty.error().raw_os_error(), keel::Option<int>(EINVAL));
  EXPECT_EQ(hesk::env::set_var(O("A=B"), O("x")).error().raw_os_error(), keel::Option<int>(EINVAL));
  EXPECT_EQ(hesk::env::remove_var(O("A=B")).error().raw_os_error(), keel::Option<int>(EINVAL));
  // A long name takes the heap path of the conversion.
  std::string long_name(600, 'L');
  // Declared after long_name, so it restores the variable before the string it points into is
  // destroyed.
  SavedVar saved(long_name.c_str());
  ASSERT_TRUE(hesk::env::set_var(O(long_name), O("long")).is_ok());
  EXPECT_EQ(T(hesk::env::var_os(O(long_name))->as_os_str()), "long");
  ASSERT_TRUE(hesk::env::remove_var(O(long_name)).is_ok());
}

TEST(EnvSnapshot, ParsesEntriesAndIsACopy) {
  // The name ends at the first "=" after the first byte, so a leading "=" belongs to the name:
  // "=A=1" gives ("=A", "1") and "==" gives ("=", ""). "D=x=y" keeps "x=y" as its value. "B", ""
  // and "=" have no such separator and are dropped, leaving four of the seven entries.
  char e1[] = "=A=1", e2[] = "B", e3[] = "", e4[] = "C=", e5[] = "D=x=y", e6[] = "=", e7[] = "==";
  char* fake[] = {e1, e2, e3, e4, e5, e6, e7, nullptr};
  // The real environment is swapped out only around the snapshots and put back before SavedVar or
  // set_var needs it.
  char** saved = environ;
  environ = fake;
  hesk::env::VarsOs vars = hesk::env::vars_os();
  // A null environ has to produce an empty snapshot instead of a crash.
  environ = nullptr;
  hesk::env::VarsOs none = hesk::env::vars_os();
  environ = saved;

  std::vector<std::pair<std::string, std::string>> got;
  // The size and the debug text are checked before the loop, because next() removes the pairs from
  // the snapshot.
  EXPECT_EQ(vars.size_hint().first, 4u);
  EXPECT_EQ(hesk_test::debug(vars),
            "VarsOs { inner: [(\"=A\", \"1\"), (\"C\", \"\"), (\"D\", \"x=y\"), (\"=\", \"\")] }");
  while (auto kv = vars.next()) got.emplace_back(T(kv->first.as_os_str()), T(kv->second.as_os_str()));
  std::vector<std::pair<std::string, std::string>> want = {{"=A", "1"}, {"C", ""}, {"D", "x=y"}, {"=", ""}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(none.next().is_some());

  SavedVar keep("HESK_SNAP");
  ASSERT_TRUE(hesk::env::set_var(O("HESK_SNAP"), O("before")).is_ok());
  hesk::env::Vars text = hesk::env::vars();
  // Changes the variable after the snapshot was taken; the loop must still find "before", which
  // proves the snapshot does not read the live environment.
  ASSERT_TRUE(hesk::env::set_var(O("HESK_SNAP"), O("after")).is_ok());
  bool seen = false;
  while (auto kv = text.next())
    if (kv->first == keel::Str("HESK_SNAP")) seen = kv->second == keel::Str("before");
  EXPECT_TRUE(seen);
}

TEST(EnvSnapshot, TextDebugKeepsApostrophes) {
  // An apostrophe needs no escape between double quotes, so the value must print as 'v' without
  // backslashes.
  char e1[] = "K='v'";
  char* fake[] = {e1, nullptr};
  char** saved = environ;
  environ = fake;
  hesk::env::Vars vars = hesk::env::vars();
  environ = saved;
  EXPECT_EQ(hesk_test::debug(vars), "Vars { inner: [(\"K\", \"'v'\")] }");
}

TEST(EnvSnapshot, NonUtf8PairPanicsInTextForm) {
  char e1[] = "OK=1";
  char e2[] = "BAD=\xFF";
  char* fake[] = {e1, e2, nullptr};
  char** saved = environ;
  environ = fake;
  // Taking the snapshot succeeds despite the bad entry, since text is converted pair by pair in
  // next(). That is why the first pair comes out normally and the panic waits for the second.
  hesk::env::Vars vars = hesk::env::vars();
  environ = saved;
  EXPECT_TRUE(vars.next().is_some());
  // Reported at the caller's location.
  HESK_EXPECT_PANIC(vars.next(), "env_test\\.cpp:[0-9]+:[0-9]+:\ncalled `Result::unwrap\\(\\)` on an `Err` value: \"\\\\xFF\"");
}

TEST(EnvPaths, SplitAndJoin) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // n colons give n + 1 pieces: ":" yields two empty ones, and the empty text yields one empty
  // piece instead of none.
  const Case cases[] = {
      {"/bin:/usr/bin", {"/bin", "/usr/bin"}}, {"", {""}}, {"a::b", {"a", "", "b"}}, {":", {"", ""}},
      {"a:", {"a", ""}},                       {"x\xFF:y", {"x\xFF", "y"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fw, bw;
    auto it = hesk::env::split_paths(O(c.text));
    while (auto p = it.next()) fw.push_back(T(*p));
    // The same text read from the back; inserting each piece at the front restores the order, so
    // both directions are compared with the same expected list.
    auto back = hesk::env::split_paths(O(c.text));
    while (auto p = back.next_back()) bw.insert(bw.begin(), T(*p));
    EXPECT_EQ(fw, c.pieces) << c.text;
    EXPECT_EQ(bw, c.pieces) << c.text;
    std::vector<OsStr> views;
    for (const std::string& s : c.pieces) views.push_back(O(s));
    // Joins the expected pieces again, so each row also checks that joining undoes splitting.
    auto joined = hesk::env::join_paths(keel::Slice<const OsStr>(views.data(), views.size()));
    ASSERT_TRUE(joined.is_ok());
    EXPECT_EQ(T(joined.value().as_os_str()), c.text);
  }
  EXPECT_EQ(hesk_test::debug(hesk::env::split_paths(O("a:b"))), "SplitPaths { .. }");

  // A colon inside a piece would split into two on the way back, so joining refuses it instead of
  // quoting it.
  auto bad = hesk::env::join_paths({O("/bin"), O("/has:colon")});
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(hesk_test::display(bad.error()), "path segment contains separator `:`");
  EXPECT_EQ(hesk_test::debug(bad.error()), "JoinPathsError { inner: JoinPathsError }");
  // Joining no pieces gives the same text as joining one empty piece, so the empty list does not
  // survive a round trip.
  EXPECT_EQ(T(hesk::env::join_paths({}).value().as_os_str()), "");
}

class EnvDirs : public fs_support::TempDir {
 protected:
  // The base class creates the directory first; the current one is recorded before a test moves
  // away from it.
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_NE(::getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
  }
  // Leaves the temporary directory before the base class cleans up, and later tests start from the
  // original place. If chdir fails, the ASSERT returns early and the base TearDown is not run.
  void TearDown() override {
    ASSERT_EQ(::chdir(saved_cwd_), 0);
    TempDir::TearDown();
  }
  char saved_cwd_[PATH_MAX];
};

TEST_F(EnvDirs, WorkingDirectoryLongerThanTheFirstBuffer) {
  ASSERT_TRUE(hesk::env::set_current_dir(P(dir)).is_ok());
  // The system reports the working directory with symbolic links resolved, so this equality relies
  // on dir containing none.
  EXPECT_EQ(T(hesk::env::current_dir().value()), dir);
  std::string deep = dir;
  // Each level adds 101 bytes, a slash and 100 letters, until the path reaches at least 1500. A
  // single name stays well below the usual limit of 255 bytes, so the total length is what gets
  // tested.
  while (deep.size() < 1500) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_TRUE(hesk::env::set_current_dir(P(deep)).is_ok());
  hesk::path::PathBuf cwd = fs_support::ok(hesk::env::current_dir());
  EXPECT_EQ(T(cwd), deep);
  // The buffer had to grow to hold the path, yet the result must not keep the spare capacity.
  EXPECT_EQ(cwd.capacity(), deep.size());  // shrunk to the path

  auto missing = hesk::env::set_current_dir(P(dir + "/missing"));
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // The embedded NUL is refused during conversion, so the kind is InvalidInput and not NotFound.
  EXPECT_EQ(hesk::env::set_current_dir(P(std::string("a\0b", 3))).error().kind(), ErrorKind::InvalidInput);
  // The directory went away under us: the error is returned.
  ASSERT_TRUE(hesk::env::set_current_dir(P(dir)).is_ok());
  ASSERT_EQ(::mkdir((dir + "/gone").c_str(), 0755), 0);
  ASSERT_TRUE(hesk::env::set_current_dir(P(dir + "/gone")).is_ok());
  // Linux lets a process remove its own empty working directory; asking for its path then fails
  // with ENOENT, which maps to NotFound.
  ASSERT_EQ(::rmdir((dir + "/gone").c_str()), 0);
  EXPECT_EQ(hesk::env::current_dir().error().kind(), ErrorKind::NotFound);
}

TEST_F(EnvDirs, AbsolutePaths) {
  ASSERT_TRUE(hesk::env::set_current_dir(P(dir)).is_ok());
  struct Case {
    std::string in, want;
  };
  // The rules work on the text alone, and the paths need not exist. ".." is kept, "." and repeated
  // slashes are dropped, and a trailing slash survives. Exactly two leading slashes are preserved,
  // as POSIX allows them a special meaning, while three collapse to one: "///srv" becomes "/srv".
  const Case cases[] = {
      {"./a/../b/", dir + "/a/../b/"}, {"a//./b", dir + "/a/b"}, {".", dir}, {"//srv", "//srv"},
      {"///srv", "/srv"},              {"/a/./b//c/", "/a/b/c/"}, {"/", "/"}, {"//", "//"},
  };
  for (const Case& c : cases) {
    auto r = hesk::path::absolute(P(c.in));
    ASSERT_TRUE(r.is_ok()) << c.in;
    EXPECT_EQ(T(r.value()), c.want) << c.in;
  }
  // An empty path is an error, unlike ".", which yields the working directory.
  auto empty = hesk::path::absolute(P(""));
  ASSERT_TRUE(empty.is_err());
  EXPECT_EQ(empty.error().kind(), ErrorKind::InvalidInput);
}

TEST(EnvWellKnown, HomeTempExe) {
  {
    SavedVar home("HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(T(*hesk::env::home_dir()), "/home/someone");
    ::setenv("HOME", "", 1);
    // A HOME that is set but empty is returned as it is; the user database is consulted only when
    // the variable is missing.
    auto empty = hesk::env::home_dir();
    ASSERT_TRUE(empty.is_some());
    EXPECT_EQ(T(*empty), "");
    ::unsetenv("HOME");
    struct passwd* pw = ::getpwuid(::getuid());
    auto fallback = hesk::env::home_dir();
    // A user ID may have no entry in the user database, for example in a container, and then there
    // is nothing to compare with.
    if (pw) {
      ASSERT_TRUE(fallback.is_some());
      EXPECT_EQ(T(*fallback), pw->pw_dir);
    }
  }
  {
    SavedVar tmp("TMPDIR");
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(T(hesk::env::temp_dir()), "/var/tmp/x");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(T(hesk::env::temp_dir()), "/tmp");
  }
  char exe[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  auto cur = hesk::env::current_exe();
  ASSERT_TRUE(cur.is_ok()) << err_text(cur);
  EXPECT_EQ(T(cur.value()), std::string(exe, size_t(n)));
}

TEST(EnvArgs, CopiesOfTheSavedArguments) {
  hesk::env::ArgsOs a = hesk::env::args_os();
  auto hint = a.size_hint();
  EXPECT_GE(hint.first, 1u);
  // The upper bound equals the lower one: the number of remaining arguments is known exactly.
  EXPECT_EQ(hint.second, keel::Option<keel::usize>(hint.first));
  std::string dbg = hesk_test::debug(a);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest depends
  // on how the test was launched.
  EXPECT_EQ(dbg.rfind("ArgsOs { inner: [\"", 0), 0u) << dbg;
  auto first = a.next();
  ASSERT_TRUE(first.is_some());
  // Ties the test to the binary's name: renaming the executable so that its path lacks
  // "hesk_tests" makes this fail.
  EXPECT_NE(T(first->as_os_str()).find("hesk_tests"), std::string::npos);
  EXPECT_EQ(a.size_hint().first, hint.first - 1);

  hesk::env::Args text = hesk::env::args();
  keel::usize count = 0;
  while (text.next_back()) ++count;
  // One item was already taken from `a`, yet the new sequence yields the full count, so each call
  // starts from its own copy.
  EXPECT_EQ(count, hint.first);
  EXPECT_EQ(hesk_test::debug(hesk::env::args()).rfind("Args { inner: [\"", 0), 0u);
}

TEST(EnvLibc, Version) {
  using hesk::sys::pal::unix::os::parse_glibc_version;
  using V = keel::Option<std::pair<keel::usize, keel::usize>>;
  EXPECT_EQ(parse_glibc_version("2.39"), V(std::pair<keel::usize, keel::usize>(2, 39)));
  // Parsing stops after the second number, so a development suffix such as ".9000" is ignored.
  EXPECT_EQ(parse_glibc_version("2.39.9000"), V(std::pair<keel::usize, keel::usize>(2, 39)));
  // A leading plus is accepted in either number, while the list below shows that a minus is not.
  EXPECT_EQ(parse_glibc_version("+2.+5"), V(std::pair<keel::usize, keel::usize>(2, 5)));
  // Covers a part that is not a number, a missing second part, empty parts on either side, a minus
  // sign, and a minor number of 23 digits that overflows usize. Each gives none instead of a
  // partial or wrapped result.
  for (const char* bad : {"2.x", "2", "", ".5", "2.", "2.-1", "2.99999999999999999999999"})
    EXPECT_FALSE(parse_glibc_version(keel::Str::from_cstr(bad)).is_some()) << bad;
  auto mine = hesk::sys::pal::unix::os::glibc_version();
  ASSERT_TRUE(mine.is_some());
  // Parses the version string of the running C library separately, so the check holds on whichever
  // glibc 2.x the tests run with.
  EXPECT_EQ(mine, parse_glibc_version(keel::Str::from_cstr(::gnu_get_libc_version())));
  EXPECT_EQ(mine->first, 2u);
}

}  // namespace
