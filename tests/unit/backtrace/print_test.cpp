// The frame-line format: numbering, columns, file names relative to the current directory and
// symbol names that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "alloc/string.h"
#include "backtrace/print.h"

namespace bp = hesk::backtrace_vo::print;

namespace {

// Inputs come from C strings, so a path or symbol name here can hold bytes that are not UTF-8,
// such as \xFF, but no NUL.
keel::Bytes B(const char* s) { return keel::Str::from_cstr(s).as_bytes(); }
std::string text(const alloc::String& s) { return std::string(s.as_str().ptr, s.len()); }

TEST(FramePrint, ShortAndFullLines) {
  struct Case {
    bp::PrintFmt fmt;
    const char* expected;
  };
  const Case cases[] = {
      {bp::PrintFmt::Short,
       "   0: outer\n      inlined\n             at ./src/a.cpp:12:3\n   1: <unknown>\n"},
      {bp::PrintFmt::Full,
       "   0:             0xbeef - outer\n                           inlined\n"
       "                               at /work/src/a.cpp:12:3\n   1:                0x0 - <unknown>\n"},
  };
  for (const Case& c : cases) {
    alloc::String out;
    bp::BacktraceFmt bt{out.as_sink(), 0, c.fmt, B("/work")};
    {
      // One BacktraceFrameFmt stands for one machine frame and may print several symbols. Both
      // calls here belong to frame 0, so "inlined" gets indentation instead of a number, and
      // number 1 goes to the frame object of the next block.
      bp::BacktraceFrameFmt frame(bt);
      ASSERT_TRUE(frame.print_raw_with_column(0xbeef, B("outer"), keel::None, keel::None, keel::None).is_ok());
      ASSERT_TRUE(frame.print_raw_with_column(0xbeef, B("inlined"), B("/work/src/a.cpp"), 12u, 3u).is_ok());
    }
    {
      bp::BacktraceFrameFmt frame(bt);
      ASSERT_TRUE(frame.print_raw_with_column(0, keel::None, keel::None, keel::None, keel::None).is_ok());
    }
    // A frame with ip 0 prints nothing in the short format.
    std::string want = c.expected;
    // The table holds both frames for the two formats. For Short the text is cut before "   1:",
    // which leaves the three lines of frame 0.
    if (c.fmt == bp::PrintFmt::Short) want = want.substr(0, want.find("   1:"));
    EXPECT_EQ(text(out), want);
    // The skipped frame still uses up its number, so the index is 2 in both formats.
    EXPECT_EQ(bt.frame_index, 2u);
  }
}

TEST(FramePrint, FileNames) {
  struct Case {
    const char* file;
    bp::PrintFmt fmt;
    const char* cwd;
    const char* expected;
  };
  // Shortening needs the short format, a current directory and a match of whole components, so
  // /workshop is not below /work. A path with a byte that is not UTF-8 stays whole, even below
  // /work, and shows that byte as U+FFFD (EF BF BD).
  const Case cases[] = {
      {"/work/src/a.cpp", bp::PrintFmt::Short, "/work", "./src/a.cpp"},
      {"/work/src/a.cpp", bp::PrintFmt::Short, "/work/", "./src/a.cpp"},
      {"/work/src/a.cpp", bp::PrintFmt::Full, "/work", "/work/src/a.cpp"},
      {"/workshop/a.cpp", bp::PrintFmt::Short, "/work", "/workshop/a.cpp"},
      {"src/a.cpp", bp::PrintFmt::Short, "/work", "src/a.cpp"},
      {"/other/a.cpp", bp::PrintFmt::Short, nullptr, "/other/a.cpp"},
      {"/work/b\xFF.cpp", bp::PrintFmt::Short, "/work", "/work/b\xEF\xBF\xBD.cpp"},
      // Component-wise prefixes: the root holds every absolute path, "." components do not count.
      {"/x", bp::PrintFmt::Short, "/", "./x"},
      {"/ab/c", bp::PrintFmt::Short, "/", "./ab/c"},
      {"/proj/./src/a.c", bp::PrintFmt::Short, "/proj", "./src/a.c"},
      {"/proj//src/a.c", bp::PrintFmt::Short, "/proj/.", "./src/a.c"},
      {"/proj/../a.c", bp::PrintFmt::Short, "/proj", "./../a.c"},
      {"/projx/a.c", bp::PrintFmt::Short, "/proj", "/projx/a.c"},
  };
  for (const Case& c : cases) {
    alloc::String out;
    keel::Option<keel::Bytes> cwd;
    if (c.cwd) cwd = B(c.cwd);
    ASSERT_TRUE(bp::output_filename(out.as_sink(), B(c.file), c.fmt, cwd).is_ok());
    EXPECT_EQ(text(out), c.expected) << c.file;
  }
}

TEST(FramePrint, SymbolNamesThatAreNotText) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // A bad byte in the middle drops the text since the previous one and leaves a single U+FFFD:
  // "x\xFFy\xFEz" loses x and y and keeps z. A sequence cut off at the end keeps the text before
  // it, as in "tail". Some literals are split because a hex escape takes all hex digits that
  // follow, and c and d are such digits.
  const Case cases[] = {
      {"plain", "plain"},
      {"ab\xFF" "cd", "\xEF\xBF\xBD" "cd"},
      {"x\xFFy\xFEz", "\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"tail\xE2\x82", "tail\xEF\xBF\xBD"},
      {"x\xFFtail\xF0\x9F\x98", "\xEF\xBF\xBDtail\xEF\xBF\xBD"},
      {"\xE2", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    alloc::String out;
    ASSERT_TRUE(bp::write_symbol_name(out.as_sink(), B(c.name), false).is_ok());
    EXPECT_EQ(text(out), c.expected) << c.name;
  }
}

// The alternate form leaves out the trailing hash of the older scheme and the crate's [1] of the
// newer one. A name that does not demangle comes out unchanged.
TEST(FramePrint, SymbolNamesAreDemangled) {
  struct Case {
    const char* name;
    bool alternate;
    const char* expected;
  };
  // Itanium C++ names go through the library's own demangler.
  const Case cases[] = {
      {"_ZN3foo3bar17h0123456789abcdefE", false, "foo::bar::h0123456789abcdef"},
      {"_ZN3foo3bar17h0123456789abcdefE", true, "foo::bar"},
      {"_VNvCs_7mycrate3foo", false, "mycrate[1]::foo"},
      {"_VNvCs_7mycrate3foo", true, "mycrate::foo"},
      {"_Z5entryv", true, "entry()"},
      {"_ZN4hesk2rt7cleanupEv", false, "hesk::rt::cleanup()"},
      {"_ZZ5entryvENKUlvE_clEv", true, "entry()::{lambda()#1}::operator()() const"},
      {"_Znot_mangled", true, "_Znot_mangled"},
      {"i", true, "i"},  // a bare type code stays a name
      {"main", false, "main"},
  };
  for (const Case& c : cases) {
    alloc::String out;
    ASSERT_TRUE(bp::write_symbol_name(out.as_sink(), B(c.name), c.alternate).is_ok());
    EXPECT_EQ(text(out), c.expected) << c.name;
  }
  // Frame lines use the alternate form in the short format only.
  for (bp::PrintFmt fmt : {bp::PrintFmt::Short, bp::PrintFmt::Full}) {
    alloc::String out;
    bp::BacktraceFmt bt{out.as_sink(), 0, fmt, keel::None};
    {
      bp::BacktraceFrameFmt frame(bt);
      // The address is 1 and not 0, because the short format would skip a frame with ip 0 and
      // there would be no name to compare.
      ASSERT_TRUE(frame.print_raw_with_column(1, B("_ZN1a1b8h00ff00fE"), keel::None, keel::None, keel::None).is_ok());
    }
    EXPECT_EQ(text(out), fmt == bp::PrintFmt::Short ? "   0: a::b\n" : "   0:                0x1 - a::b::h00ff00f\n");
  }
}

}  // namespace
