// Captured backtraces: the frames of a known chain, the caller-relative start, text forms.
#include <gtest/gtest.h>

#include <string>

#include "alloc/fmt.h"
#include "hesk/backtrace.h"

using hesk::backtrace::Backtrace;

namespace {

std::string text(const alloc::String& s) { return std::string(s.as_str().ptr, s.as_str().len); }

extern "C" __attribute__((noinline, used)) Backtrace capture_leaf() {
  Backtrace b = Backtrace::force_capture();
  asm volatile("" ::: "memory");
  return b;
}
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
  EXPECT_EQ(shown.rfind("   0: capture_leaf\n   1: capture_middle\n", 0), 0u) << shown;
  std::string full = text(alloc::format<"{:#}">(b));
  EXPECT_NE(full.find("force_capture"), std::string::npos) << full;
  EXPECT_NE(full.find(" - capture_leaf\n"), std::string::npos) << full;
  EXPECT_GT(b.frames().len, 3u);
  EXPECT_FALSE(b.frames()[0].symbols.is_empty());
}

TEST(Backtrace, DebugListsTheSymbols) {
  Backtrace b = capture_middle();
  std::string d = text(alloc::format<"{:?}">(b));
  EXPECT_EQ(d.rfind("Backtrace [{ fn: \"capture_leaf\" }, { fn: \"capture_middle\" }", 0), 0u) << d;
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
  c = std::move(b);
  for (const Backtrace* moved : {&a, &b}) {
    EXPECT_EQ(moved->status(), Backtrace::Status::Disabled);
    EXPECT_EQ(moved->frames().len, 0u);
    EXPECT_EQ(text(alloc::format<"{}">(*moved)), "disabled backtrace");
    EXPECT_EQ(text(alloc::format<"{:?}">(*moved)), "<disabled>");
  }
  ASSERT_EQ(c.status(), Backtrace::Status::Captured);
  EXPECT_EQ(text(alloc::format<"{}">(c)).rfind("   0: capture_leaf\n", 0), 0u);
  a = std::move(c);
  EXPECT_EQ(a.status(), Backtrace::Status::Captured);
  c = Backtrace::disabled();
}

}  // namespace
