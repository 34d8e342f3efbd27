// Captured backtraces: the frames of a known chain, the caller-relative start, text forms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "alloc/fmt.h"
#include "hesk/backtrace.h"

using hesk::backtrace::Backtrace;

// The capturing functions below have C linkage for their plain symbol names in the frames;
// only C++ calls them, so returning a class is fine.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

namespace {

// Captures backtraces through small helpers whose inlining is either forbidden or forced, and
// compares the printed forms with names and line numbers known at compile time. Each helper has a
// constant for the line of the call inside it, and the expected text is built from those
// constants. The remaining tests cover the disabled backtrace and the states that moves leave
// behind.
std::string text(const alloc::String& s) { return std::string(s.as_str().ptr, s.as_str().len); }

// The sum is the line of the force_capture call, so the constant, the signature and the call must
// stay on three consecutive lines. The function is extern "C" to get a plain symbol name and
// noinline to get a frame of its own.
constexpr int LEAF_LINE = __LINE__ + 2;
extern "C" __attribute__((noinline, used)) Backtrace capture_leaf() {
  Backtrace b = Backtrace::force_capture();
  // Leaves something to do after the call, so that it can't become a tail call that removes this
  // frame from the stack.
  asm volatile("" ::: "memory");
  return b;
}
// Holds the line of the capture_leaf call by the same distance of two lines.
constexpr int MIDDLE_LINE = __LINE__ + 2;
extern "C" __attribute__((noinline, used)) Backtrace capture_middle() {
  Backtrace b = capture_leaf();
  asm volatile("" ::: "memory");
  return b;
}

TEST(Backtrace, ForcedCaptureStartsAtTheCaller) {
  Backtrace b = capture_middle();
  ASSERT_EQ(b.status(), Backtrace::Status::Captured);
  std::string shown = text(alloc::format<"{}">(b));
  // The short form starts with the function that called force_capture.
  // Each frame names its source line from the debug information.
  EXPECT_EQ(shown.rfind("   0: capture_leaf\n             at ", 0), 0u) << shown;
  std::string leaf_at = "capture_test.cpp:" + std::to_string(LEAF_LINE) + ":";
  std::string middle = "\n   1: capture_middle\n             at ";
  size_t m = shown.find(middle);
  ASSERT_NE(m, std::string::npos) << shown;
  // The search stops where frame 1 begins, so the leaf's line must belong to frame 0.
  EXPECT_NE(shown.substr(0, m).find(leaf_at), std::string::npos) << shown;
  // Searching from m ties the line number to frame 1: a match in a later frame would give another
  // position.
  EXPECT_EQ(shown.find("capture_test.cpp:" + std::to_string(MIDDLE_LINE) + ":", m), shown.find("capture_test.cpp:", m))
      << shown;
  // The alternate form also lists the capture function's own frame, which the short form leaves
  // out.
  std::string full = text(alloc::format<"{:#}">(b));
  EXPECT_NE(full.find("force_capture"), std::string::npos) << full;
  EXPECT_NE(full.find(" - capture_leaf\n"), std::string::npos) << full;
  // force_capture, the two helpers and the test body already make four.
  EXPECT_GT(b.frames().len, 3u);
  EXPECT_FALSE(b.frames()[0].symbols.is_empty());
}

TEST(Backtrace, DebugListsTheSymbols) {
  Backtrace b = capture_middle();
  std::string d = text(alloc::format<"{:?}">(b));
  std::string file = std::string(__FILE__);
  std::string expected = "Backtrace [{ fn: \"capture_leaf\", file: \"" + file + "\", line: " + std::to_string(LEAF_LINE) +
                         " }, { fn: \"capture_middle\", file: \"" + file + "\", line: " + std::to_string(MIDDLE_LINE) + " }";
  // The file prints relative to the current directory when it lies below it.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) && file.rfind(std::string(cwd) + "/", 0) == 0) {
    std::string rel = "./" + file.substr(strlen(cwd) + 1);
    // Replaces both mentions of the file. It ends because rel doesn't contain the full path, so
    // each pass leaves one mention fewer.
    for (size_t at; (at = expected.find(file)) != std::string::npos;) expected.replace(at, file.size(), rel);
  }
  // rfind from position 0 is a prefix test, needed because the frames of the test runner follow.
  EXPECT_EQ(d.rfind(expected, 0), 0u) << d;
}

// The line of the capture inside a function that has no machine frame of its own.
constexpr int INLINED_LINE = __LINE__ + 2;
__attribute__((always_inline)) inline Backtrace capture_inlined() {
  Backtrace b = Backtrace::force_capture();
  asm volatile("" ::: "memory");
  return b;
}
constexpr int HOST_LINE = __LINE__ + 2;
extern "C" __attribute__((noinline, used)) Backtrace capture_host() {
  Backtrace b = capture_inlined();
  asm volatile("" ::: "memory");
  return b;
}

TEST(Backtrace, InlinedCallsGetTheirOwnNumberedLines) {
  Backtrace b = capture_host();
  std::string shown = text(alloc::format<"{}">(b));
  // One machine frame, two symbols: the inlined function at the capture, then its caller at
  // the call site.
  ASSERT_EQ(shown.rfind("   0: ", 0), 0u) << shown;
  size_t host = shown.find("\n   1: capture_host\n             at ");
  ASSERT_NE(host, std::string::npos) << shown;
  // The name is searched for within the first entry, not compared whole: this helper isn't extern
  // "C", so its printed name may carry its namespace and parameters.
  std::string first = shown.substr(0, host);
  EXPECT_NE(first.find("capture_inlined"), std::string::npos) << shown;
  EXPECT_NE(first.find("capture_test.cpp:" + std::to_string(INLINED_LINE) + ":"), std::string::npos) << shown;
  EXPECT_NE(shown.find("capture_test.cpp:" + std::to_string(HOST_LINE) + ":", host), std::string::npos) << shown;
}

TEST(Backtrace, DisabledForms) {
  Backtrace b = Backtrace::disabled();
  EXPECT_EQ(text(alloc::format<"{}">(b)), "disabled backtrace");
  EXPECT_EQ(text(alloc::format<"{:?}">(b)), "<disabled>");
  EXPECT_EQ(b.frames().len, 0u);
}

// A moved-from backtrace is disabled: safe to query, print, assign to and destroy; move
// assignment hands the capture over.
TEST(Backtrace, MovedFromIsDisabled) {
  Backtrace a = capture_middle();
  Backtrace b = std::move(a);
  Backtrace c = Backtrace::disabled();
  // Now a was emptied by move construction and b by move assignment, so the loop covers both.
  c = std::move(b);
  for (const Backtrace* moved : {&a, &b}) {
    EXPECT_EQ(moved->status(), Backtrace::Status::Disabled);
    EXPECT_EQ(moved->frames().len, 0u);
    EXPECT_EQ(text(alloc::format<"{}">(*moved)), "disabled backtrace");
    EXPECT_EQ(text(alloc::format<"{:?}">(*moved)), "<disabled>");
  }
  ASSERT_EQ(c.status(), Backtrace::Status::Captured);
  EXPECT_EQ(text(alloc::format<"{}">(c)).rfind("   0: capture_leaf\n", 0), 0u);
  // A moved-from object must be able to take a capture again.
  a = std::move(c);
  EXPECT_EQ(a.status(), Backtrace::Status::Captured);
  c = Backtrace::disabled();
}

}  // namespace
