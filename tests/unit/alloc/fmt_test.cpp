// Formatting into a new owned string.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

// The text and the final capacity are those of writing every piece straight into a string
// pre-sized by the hint: growth past the hint, many small writes, characters, and texts too
// long to gather on the stack.
void expect_as_direct(const keel::fmt::Arguments& args) {
  alloc::String direct = alloc::String::with_capacity(args.capacity_hint());
  ASSERT_TRUE(keel::fmt::write(&direct, &alloc::String::WRITE_VTABLE, &args).is_ok());
  alloc::String s = alloc::fmt::format(args);
  EXPECT_EQ(s.as_str(), direct.as_str());
  EXPECT_EQ(s.capacity(), direct.capacity()) << std::string_view(s.as_str().ptr, s.as_str().len);
}

TEST(AllocFmt, CapacityIsThatOfWritingStraightIntoTheString) {
  const alloc::String long_text = alloc::String::from(Str::from_cstr(std::string(300, 'x').c_str()));
  const alloc::String mid_text = alloc::String::from(Str::from_cstr(std::string(200, 'y').c_str()));
  expect_as_direct(keel::fmt::format_args<"id={} value={}">(4000000000u, 18000000000000000000ull));
  expect_as_direct(keel::fmt::format_args<"{}">(123456789));
  expect_as_direct(keel::fmt::format_args<"{}{}{}{}{}{}">(1, 'a', 2, U'\u00e9', 3, U'\U0001F600'));
  expect_as_direct(keel::fmt::format_args<"{:>40}|{:^9}|">(Str("right"), 'c'));
  expect_as_direct(keel::fmt::format_args<"a{}b">(long_text));
  expect_as_direct(keel::fmt::format_args<"{}{}{}">(mid_text, mid_text, 7));
  expect_as_direct(keel::fmt::format_args<"{:?} {:e}">(Str("q\n\"uote\""), 1.5e300));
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
