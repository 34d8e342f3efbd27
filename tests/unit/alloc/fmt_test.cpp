// Formatting into a new owned string.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include "alloc/fmt.h"

using keel::Str;

namespace {

struct Broken {
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const {
    (void)f.write_str("partial");
    return keel::fmt::ERR;
  }
};

TEST(AllocFmt, FormatsIntoAString) {
  alloc::String s = alloc::format<"{}-{:>5}-{:?}">(12, Str("ab"), Str("q"));
  EXPECT_EQ(s.as_str(), Str("12-   ab-\"q\""));
  alloc::String owned = alloc::String::from("owned");
  EXPECT_EQ(alloc::format<"[{}] [{:?}] [{:<7}]">(owned, owned, owned).as_str(), Str("[owned] [\"owned\"] [owned  ]"));
  EXPECT_EQ(alloc::format<"">().as_str(), Str(""));
}

// The string starts with the capacity the hint gives; constant formats are copied exactly.
TEST(AllocFmt, PreSizing) {
  EXPECT_EQ(alloc::format<"0123456789abc{}">(1).capacity(), 26u);
  EXPECT_EQ(alloc::format<"just text">().capacity(), 9u);
}

TEST(AllocFmt, ErrorFromAFormattingFunctionPanics) {
  HESK_EXPECT_PANIC((void)alloc::format<"x{}">(Broken{}),
               "a formatting trait implementation returned an error when the underlying stream did not: Error");
}

TEST(AllocFmt, UnwrapShowsTheErrorInDebugForm) {
  using R = keel::Result<int, Str>;
  R r = keel::Err(Str("bad \"input\""));
  HESK_EXPECT_PANIC((void)static_cast<R&&>(r).unwrap(),
               "called `Result::unwrap\\(\\)` on an `Err` value: \"bad \\\\\"input\\\\\"\"");
  R r2 = keel::Err(Str("x"));
  HESK_EXPECT_PANIC((void)static_cast<R&&>(r2).expect("reading the answer"), "reading the answer: \"x\"");
}

}  // namespace
