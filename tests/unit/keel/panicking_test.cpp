// The messages and locations of the runtime-check routines.
#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "keel/fmt/num_fn.h"
#include "keel/fmt/traits.h"
#include "keel/panicking.h"
#include "unit/expect_panic.h"

namespace {

using keel::usize;
using keel::fmt::FormatArg;

struct MessageCase {
  const char* name;
  std::function<void()> raise;
  std::string message;
};

// Has the erased signature that FormatArg and DebugValue are given here. p has to point at a live
// keel::Str, whose text is written without added quotes.
keel::fmt::Result debug_name(const void* p, keel::fmt::Formatter* f) { return f->write_str(*static_cast<const keel::Str*>(p)); }

// capture_panic runs one case and hands back what it recorded, so the loop goes on after each
// panic. The EXPECT checks do not stop it either, and c.name tells which row failed. Cases have to
// call the routine from this source file; one raised through a helper elsewhere would fail the
// location check.
void expect_messages(const std::vector<MessageCase>& cases) {
  for (const MessageCase& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.raise);
    EXPECT_TRUE(rec.panicked) << c.name;
    EXPECT_EQ(rec.message, c.message) << c.name;
    // Every one of these reports its caller: this file.
    EXPECT_NE(rec.report.find("panicking_test.cpp:"), std::string::npos) << c.name << ": " << rec.report;
  }
}

TEST(CheckMessages, IndicesAndArithmetic) {
  using namespace keel::panicking;
  using namespace keel::slice;
  // Lengths and indices differ within a row so that a swap shows: panic_bounds_check takes the
  // index first but its message names the length first, and copy_from_slice_len_mismatch_fail(3,
  // 2) takes the destination length first. The clamp rows also fix how floats print: whole numbers
  // keep their .0, and 0.1f gives the short 0.1 and not 0.10000000149.
  expect_messages({
      {"bounds", [] { panic_bounds_check(5, 3, HESK_CALLER); }, "index out of bounds: the len is 3 but the index is 5"},
      {"bounds max", [] { panic_bounds_check(~usize(0), 0, HESK_CALLER); },
       "index out of bounds: the len is 0 but the index is 18446744073709551615"},
      {"start", [] { index::slice_start_index_len_fail(7, 3, HESK_CALLER); },
       "range start index 7 out of range for slice of length 3"},
      {"end", [] { index::slice_end_index_len_fail(9, 4, HESK_CALLER); }, "range end index 9 out of range for slice of length 4"},
      {"order", [] { index::slice_index_order_fail(4, 2, HESK_CALLER); }, "slice index starts at 4 but ends at 2"},
      {"start overflow", [] { index::slice_start_index_overflow_fail(); }, "attempted to index slice from after maximum usize"},
      {"end overflow", [] { index::slice_end_index_overflow_fail(); }, "attempted to index slice up to maximum usize"},
      {"copy_from_slice", [] { copy_from_slice_len_mismatch_fail(3, 2); },
       "source slice length (2) does not match destination slice length (3)"},
      {"radix", [] { keel::num::from_str_radix_panic(37); }, "from_str_radix_int: must lie in the range `[2, 36]` - found 37"},
      {"explicit", [] { panic_explicit(); }, "explicit panic"},
      {"log10", [] { keel::num::int_log10::panic_for_nonpositive_argument(); }, "argument of integer logarithm must be positive"},
      {"sqrt", [] { keel::num::int_sqrt::panic_for_negative_argument(); }, "argument of integer square root cannot be negative"},
      {"unwrap", [] { keel::Option<int>().unwrap(); }, "called `Option::unwrap()` on a `None` value"},
      {"expect", [] { (void)keel::Option<int>().expect("wanted a value"); }, "wanted a value"},
      {"already borrowed", [] { keel::cell::panic_already_borrowed({}); }, "already borrowed: BorrowMutError"},
      {"already mutably borrowed", [] { keel::cell::panic_already_mutably_borrowed({}); },
       "already mutably borrowed: BorrowError"},
      {"result unwrap",
       [] {
         keel::Str e = "Custom { kind: Other }";
         keel::result::unwrap_failed("called `Result::unwrap()` on an `Err` value", keel::fmt::DebugValue{&e, &debug_name}, HESK_CALLER);
       },
       "called `Result::unwrap()` on an `Err` value: Custom { kind: Other }"},
      {"clamp f64", [] { keel::f64::clamp_failed(1.0, 0.5); }, "min > max, or either was NaN. min = 1.0, max = 0.5"},
      {"clamp f64 NaN", [] { keel::f64::clamp_failed(__builtin_nan(""), 2.0); },
       "min > max, or either was NaN. min = NaN, max = 2.0"},
      {"clamp f32", [] { keel::f32::clamp_failed(0.1f, -3.0f); }, "min > max, or either was NaN. min = 0.1, max = -3.0"},
  });
}

TEST(CheckMessages, ConstantArithmeticMessages) {
  using namespace keel::panicking::panic_const;
  namespace op = keel::num::overflow_panic;
  // Ties together the two routines that raise the same arithmetic message, so that their texts
  // cannot drift apart. op_fn is null where a row has just the constant routine.
  struct Pair {
    void (*const_fn)(const keel::panic::Location&);
    void (*op_fn)(const keel::panic::Location&);
    const char* message;
  } pairs[] = {
      {panic_const_add_overflow, op::add, "attempt to add with overflow"},
      {panic_const_sub_overflow, op::sub, "attempt to subtract with overflow"},
      {panic_const_mul_overflow, op::mul, "attempt to multiply with overflow"},
      {panic_const_div_overflow, op::div, "attempt to divide with overflow"},
      {panic_const_rem_overflow, op::rem, "attempt to calculate the remainder with overflow"},
      {panic_const_neg_overflow, op::neg, "attempt to negate with overflow"},
      {panic_const_shr_overflow, op::shr, "attempt to shift right with overflow"},
      {panic_const_shl_overflow, op::shl, "attempt to shift left with overflow"},
      {panic_const_div_by_zero, nullptr, "attempt to divide by zero"},
      {panic_const_rem_by_zero, nullptr, "attempt to calculate the remainder with a divisor of zero"},
      {panic_const_coroutine_resumed, nullptr, "coroutine resumed after completion"},
      {panic_const_async_fn_resumed, nullptr, "`async fn` resumed after completion"},
      {panic_const_async_gen_fn_resumed, nullptr, "`async gen fn` resumed after completion"},
      {panic_const_gen_fn_none, nullptr, "`gen fn` should just keep returning `None` after completion"},
      {panic_const_coroutine_resumed_panic, nullptr, "coroutine resumed after panicking"},
      {panic_const_async_fn_resumed_panic, nullptr, "`async fn` resumed after panicking"},
      {panic_const_async_gen_fn_resumed_panic, nullptr, "`async gen fn` resumed after panicking"},
      {panic_const_gen_fn_none_panic, nullptr, "`gen fn` should just keep returning `None` after panicking"},
  };
  // A made-up location instead of the caller's lets the whole report be predicted: "panicked at
  // arith.rs:3:4:", a line break, then the message.
  keel::panic::Location loc{"arith.rs", 3, 4};
  for (const Pair& p : pairs) {
    for (auto fn : {p.const_fn, p.op_fn}) {
      if (!fn) continue;
      hesk_test::PanicRecord rec = hesk_test::capture_panic([&] { fn(loc); });
      EXPECT_EQ(rec.report, std::string("panicked at arith.rs:3:4:\n") + p.message);
    }
  }
}

TEST(CheckMessages, Assertions) {
  int one = 1, two = 2;
  auto int_debug = [](const void* v, keel::fmt::Formatter* f) {
    // display_usize is given a pointer to a usize, so the int is first converted into a local; the
    // address of the int itself would cover too few bytes on a 64-bit target. A negative int would
    // turn into a huge number, so this suits the 1 and 2 used here.
    usize n = usize(*static_cast<const int*>(v));
    return keel::fmt::num::display_usize(&n, f);
  };
  // A FormatArg is made from an address, so one, two and pattern live in the test body, where they
  // outlast the cases that format them.
  FormatArg left = FormatArg::from_value(&one, int_debug);
  FormatArg right = FormatArg::from_value(&two, int_debug);
  keel::Str pattern = "Some(_) | None";
  FormatArg pat = FormatArg::from_value(&pattern, &debug_name);
  keel::Str pieces[1] = {"values differ"};
  keel::fmt::Arguments msg = keel::fmt::Arguments::new_const(pieces, 1);
  using keel::panicking::AssertKind;
  using keel::panicking::assert_failed_inner;
  // A null message leaves the first line ending at "failed"; with msg, ": values differ" follows
  // it before the two value lines. The ne row passes left twice because != fails on equal values,
  // so both lines show 1.
  expect_messages({
      {"eq", [&] { assert_failed_inner(AssertKind::Eq, left, right, nullptr); },
       "assertion `left == right` failed\n  left: 1\n right: 2"},
      {"eq with message", [&] { assert_failed_inner(AssertKind::Eq, left, right, &msg); },
       "assertion `left == right` failed: values differ\n  left: 1\n right: 2"},
      {"ne", [&] { assert_failed_inner(AssertKind::Ne, left, left, nullptr); },
       "assertion `left != right` failed\n  left: 1\n right: 1"},
      {"matches", [&] { assert_failed_inner(AssertKind::Match, left, pat, nullptr); },
       "assertion `left matches right` failed\n  left: 1\n right: Some(_) | None"},
  });
}

TEST(CheckMessages, StringSlicing) {
  static const std::string long_ascii(300, 'a');
  // 255 ASCII bytes, then a two-byte character across the 256-byte cut.
  static const std::string across = std::string(255, 'b') + "\xC3\xA9" + std::string(10, 'c');
  // The two-byte character takes bytes 1 and 2 and the length is 6: index 2 lies inside it, 3 is a
  // boundary, and 7 and 9 are past the end.
  keel::Str hello = "h\xC3\xA9llo";
  keel::Str long_str(long_ascii.data(), long_ascii.size());
  keel::Str across_str(across.data(), across.size());
  using keel::str::slice_error_fail;
  expect_messages({
      {"inside a character", [&] { slice_error_fail(hello, 2, 3); },
       "byte index 2 is not a char boundary; it is inside '\xC3\xA9' (bytes 1..3) of `h\xC3\xA9llo`"},
      {"end inside a character", [&] { slice_error_fail(hello, 0, 2); },
       "byte index 2 is not a char boundary; it is inside '\xC3\xA9' (bytes 1..3) of `h\xC3\xA9llo`"},
      {"begin out of bounds", [&] { slice_error_fail(hello, 9, 10); }, "byte index 9 is out of bounds of `h\xC3\xA9llo`"},
      {"end out of bounds", [&] { slice_error_fail(hello, 1, 7); }, "byte index 7 is out of bounds of `h\xC3\xA9llo`"},
      {"reversed", [&] { slice_error_fail(hello, 4, 3); }, "begin <= end (4 <= 3) when slicing `h\xC3\xA9llo`"},
      {"inside a combining mark", [] { slice_error_fail("e\xCC\x81x", 2, 4); },
       "byte index 2 is not a char boundary; it is inside '\\u{301}' (bytes 1..3) of `e\xCC\x81x`"},
      {"long string shortened", [&] { slice_error_fail(long_str, 400, 400); },
       "byte index 400 is out of bounds of `" + std::string(256, 'a') + "`[...]"},
      {"cut before a character", [&] { slice_error_fail(across_str, 400, 401); },
       "byte index 400 is out of bounds of `" + std::string(255, 'b') + "`[...]"},
  });
}

TEST(CheckMessages, FixedLocations) {
  // panic_poisoned reports a place in lazy.cpp and not its caller, so expect_messages, which looks
  // for this file's name, can't be used.
  hesk_test::PanicRecord rec = hesk_test::capture_panic([] { keel::cell::lazy::panic_poisoned(); });
  EXPECT_EQ(rec.message, "LazyCell instance has previously been poisoned");
  // The line and column are matched as digits of any value, so edits to lazy.cpp that move the
  // call do not break the test.
  EXPECT_TRUE(hesk_test::report_matches(rec.report, "^panicked at keel/src/cell/lazy\\.cpp:[0-9]+:[0-9]+:\n"))
      << rec.report;
}

}  // namespace
