// Stack walks: the frames of a known call chain, clones, and stopping early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backtrace/symbolize.h"
#include "backtrace/trace.h"

namespace lu = hesk::backtrace_vo::backtrace::libunwind;

namespace {

// Filled by walk_leaf, which only appends, so a test has to clear it before starting a walk.
std::vector<lu::Frame> g_frames;

// The three walk functions have C linkage so that their symbols are the plain names the test
// searches for, and noinline gives each a stack frame of its own.
extern "C" __attribute__((noinline, used)) void walk_leaf() {
  lu::trace([](const lu::Frame& f) {
    g_frames.push_back(f.clone());
    // The frame is stored before the size check, so a cleared list ends with at most 64 frames.
    return g_frames.size() < 64;
  });
  // With something left to do after the call, it cannot become a tail call, which would take this
  // frame off the stack. Both callers below need the same.
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline, used)) void walk_middle() {
  walk_leaf();
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline, used)) void walk_outer() {
  walk_middle();
  asm volatile("" ::: "memory");
}

std::string name_of(uintptr_t ip) {
  std::string out = "<unknown>";
  // A later named symbol replaces an earlier one; with none, the placeholder stays.
  hesk::backtrace_vo::symbolize::resolve(ip, [&](const hesk::backtrace_vo::symbolize::Symbol& s) {
    if (s.name) out.assign(reinterpret_cast<const char*>(s.name->ptr), s.name->len);
  });
  return out;
}

TEST(Trace, KnownCallChainInOrder) {
  g_frames.clear();
  walk_outer();
  std::vector<std::string> names;
  for (const auto& f : g_frames) {
    EXPECT_FALSE(f.is_raw());
    names.push_back(name_of(f.ip()));
  }
  auto at = [&](const char* n) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return int(i);
    return -1;
  };
  // Frames run from the innermost outwards, so each caller sits one index after its callee. A
  // missing name gives -1 and fails the checks.
  int leaf = at("walk_leaf"), middle = at("walk_middle"), outer = at("walk_outer");
  ASSERT_GE(leaf, 0);
  EXPECT_EQ(middle, leaf + 1);
  EXPECT_EQ(outer, leaf + 2);
  // The enclosing-function address of the leaf frame is the leaf's entry.
  EXPECT_EQ(g_frames[leaf].symbol_address(), reinterpret_cast<uintptr_t>(&walk_leaf));
}

TEST(Trace, StopsWhenTheCallbackSaysSo) {
  int seen = 0;
  lu::trace([&](const lu::Frame&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

}  // namespace

#include "alloc/fmt.h"

namespace {
TEST(Trace, DebugForms) {
  lu::Frame f = lu::Frame::cloned(0x1234, 0x10, 0x1200);
  auto s = alloc::format<"{:?}">(f);
  EXPECT_EQ(std::string(s.as_str().ptr, s.len()), "Frame { ip: 0x1234, symbol_address: 0x1200 }");
  hesk::backtrace_vo::symbolize::Symbol sym{hesk::backtrace_vo::symbolize::Symbol::Kind::Symtab, 0x40,
                                            keel::Str("walk_leaf").as_bytes(), keel::None, 7u, keel::None};
  auto t = alloc::format<"{:?}">(sym);
  EXPECT_EQ(std::string(t.as_str().ptr, t.len()), "Symbol { name: walk_leaf, addr: 0x40, lineno: 7 }");
}
}  // namespace
