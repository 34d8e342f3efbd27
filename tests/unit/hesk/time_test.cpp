// The clocks: Timespec arithmetic, Instant and SystemTime, their errors and text forms.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <errno.h>

#include <limits>
#include <string>

#include "hesk/io/error.h"
#include "hesk/time.h"
#include "unit/keel/fmt_test_util.h"

using fmt_test::format;
using hesk::sys::pal::unix::time::Timespec;
using hesk::time::Instant;
using hesk::time::SystemTime;
using keel::time::Duration;

namespace {

// Hand-picked readings, many at the ends of the i64 seconds range, go through Timespec first and
// then through Instant and SystemTime, which are built from one with from_timespec. Checked
// operations report overflow as an empty option, while the operators on the two clock types panic.
// Real clock readings are compared only by order, by distance or against a loose lower bound, so
// results hardly depend on when the tests run.
constexpr keel::i64 I64_MAX = std::numeric_limits<keel::i64>::max();
constexpr keel::i64 I64_MIN = std::numeric_limits<keel::i64>::min();

TEST(Time, SubTimespec) {
  auto r = Timespec{5, 100}.sub_timespec(Timespec{3, 200});
  ASSERT_TRUE(r.is_ok());
  // The nanoseconds borrow a second: 2 s less 100 ns is 1 s and 999999900 ns.
  EXPECT_EQ(r.value(), Duration::new_(1, 999999900));
  auto back = Timespec{3, 200}.sub_timespec(Timespec{5, 100});
  ASSERT_TRUE(back.is_err());
  // With the operands swapped the error carries the same distance, so the size of the gap is not
  // lost.
  EXPECT_EQ(back.error(), Duration::new_(1, 999999900));
  // The whole i64 range apart: the difference is taken as unsigned.
  auto wide = Timespec{I64_MAX, 0}.sub_timespec(Timespec{I64_MIN, 0});
  // I64_MAX - I64_MIN is 2^64 - 1, which fits u64 but would overflow i64.
  EXPECT_EQ(wide.value(), Duration::from_secs(~keel::u64(0)));
  // Nanoseconds count forward from the second even when it is negative, so this is 1 s less 5 ns.
  EXPECT_EQ((Timespec{-1, 5}.sub_timespec(Timespec{-2, 10}).value()), Duration::new_(0, 999999995));
}

TEST(Time, CheckedTimespecArithmetic) {
  // `add` picks the operation and `some` says whether it has a result; `expected` is read only
  // when `some` is true.
  struct Case {
    Timespec t;
    Duration d;
    bool add;
    bool some;
    Timespec expected;
  } cases[] = {
      {{5, 999999999}, Duration::NANOSECOND, true, true, {6, 0}},
      {{-10, 0}, Duration::from_secs(keel::u64(I64_MAX) + 10), true, true, {I64_MAX, 0}},
      {{I64_MAX, 0}, Duration::SECOND, true, false, {}},
      {{I64_MAX, 999999999}, Duration::NANOSECOND, true, false, {}},
      {{0, 0}, Duration::from_secs(~keel::u64(0)), true, false, {}},
      {{5, 0}, Duration::NANOSECOND, false, true, {4, 999999999}},
      {{0, 0}, Duration::from_secs(keel::u64(I64_MAX) + 1), false, true, {I64_MIN, 0}},
      {{I64_MIN, 0}, Duration::NANOSECOND, false, false, {}},
      {{I64_MIN, 5}, Duration::SECOND, false, false, {}},
  };
  // Adding I64_MAX + 10 seconds to -10 must give I64_MAX, although that duration alone does not
  // fit i64, so a range check on the duration by itself would refuse a valid sum.
  for (const Case& c : cases) {
    keel::Option<Timespec> r = c.add ? c.t.checked_add_duration(c.d) : c.t.checked_sub_duration(c.d);
    // A mismatch has to end the test here, because the next line dereferences the option.
    ASSERT_EQ(r.is_some(), c.some) << c.t.tv_sec;
    if (c.some) EXPECT_EQ(*r, c.expected);
  }
  // An absent Timespec is the impossible nanosecond count, in the same 16 bytes.
  keel::Option<Timespec> none = keel::None;
  EXPECT_EQ(sizeof none, 16u);
  EXPECT_FALSE(none.is_some());
}

TEST(Time, Instant) {
  Instant a = Instant::now();
  Instant b = Instant::now();
  EXPECT_LE(a, b);
  EXPECT_TRUE(a.checked_duration_since(b + Duration::SECOND).is_none());
  // Where the checked form gives none, duration_since and the minus operator clamp to zero.
  EXPECT_EQ(a.duration_since(b + Duration::SECOND), Duration::ZERO);
  EXPECT_EQ(a - (b + Duration::SECOND), Duration::ZERO);
  EXPECT_EQ((a + Duration::from_millis(1500)) - a, Duration::from_millis(1500));
  Instant c = a;
  c += Duration::SECOND;
  c -= Duration::from_millis(250);
  EXPECT_EQ(c.duration_since(a), Duration::from_millis(750));
  EXPECT_GE(a.elapsed(), Duration::ZERO);
  Instant top = Instant::from_timespec({I64_MAX, 999999999});
  // The nanosecond carries into seconds that are already at I64_MAX.
  HESK_EXPECT_PANIC((void)(top + Duration::NANOSECOND), "overflow when adding duration to instant");
  Instant bottom = Instant::from_timespec({I64_MIN, 0});
  HESK_EXPECT_PANIC((void)(bottom - Duration::NANOSECOND), "overflow when subtracting duration from instant");
  EXPECT_EQ(format<"{:?}">(Instant::from_timespec({12, 34})), "Instant { tv_sec: 12, tv_nsec: 34 }");
}

TEST(Time, SystemTime) {
  SystemTime now = SystemTime::now();
  auto since = now.duration_since(hesk::time::UNIX_EPOCH);
  ASSERT_TRUE(since.is_ok());
  EXPECT_GT(since.value(), Duration::from_secs(1600000000));
  auto err = hesk::time::UNIX_EPOCH.duration_since(now);
  ASSERT_TRUE(err.is_err());
  // The error holds how far the argument lies after self, equal to the forward difference.
  EXPECT_EQ(err.error().duration(), since.value());
  // The text has 40 characters, yet a width of 50 adds no padding.
  EXPECT_EQ(format<"{}|{:>50}">(err.error(), err.error()),
            "second time provided was later than self|second time provided was later than self");
  EXPECT_EQ(format<"{:?}">(hesk::time::SystemTimeError(Duration::from_millis(1500))), "SystemTimeError(1.5s)");
  EXPECT_EQ(format<"{:?}">(SystemTime::from_timespec({-1, 5})), "SystemTime { tv_sec: -1, tv_nsec: 5 }");
  EXPECT_EQ((hesk::time::UNIX_EPOCH + Duration::from_secs(7)).as_timespec(), (Timespec{7, 0}));
  HESK_EXPECT_PANIC((void)(SystemTime::from_timespec({I64_MAX, 0}) + Duration::SECOND),
               "overflow when adding duration to instant");
}

TEST(Time, ClockFailureUnwrapsTheOsError) {
  constexpr keel::i32 NOT_A_CLOCK = 12345;
  // The parentheses and brace are escaped because the text is used as a regular expression.
  std::string expected =
      "called `Result::unwrap\\(\\)` on an `Err` value: Os \\{ code: " + std::to_string(EINVAL) + ", kind: InvalidInput";
  HESK_EXPECT_PANIC((void)Timespec::now(NOT_A_CLOCK), expected.c_str());
}

}  // namespace
