// Duration: the Debug form with its rounding and padding, arithmetic and float conversion.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <cmath>
#include <functional>
#include <limits>

#include "keel/time.h"
#include "unit/keel/fmt_test_util.h"

using fmt_test::format;
using keel::time::Duration;
using keel::time::TryFromFloatSecsError;

namespace {

// Checks how a Duration prints in Debug form, how its arithmetic carries, saturates and panics,
// and how float seconds convert to it. Most tests are tables of inputs and expected results, with
// values built by d from seconds and nanoseconds. Nanoseconds of a billion or more carry into the
// seconds, so d(1, 2500000000) equals d(3, 500000000), and a carry past the largest u64 panics.
Duration d(keel::u64 s, keel::u32 ns) { return Duration::new_(s, ns); }

// The unit is the largest one whose whole part is not zero, and trailing zeros of the fraction are
// dropped: 10000001 ns prints as 10.000001ms.
TEST(Duration, DebugForm) {
  const keel::u64 max = ~keel::u64(0);
  struct Case {
    Duration v;
    std::string expected;
  } cases[] = {
      {d(1, 500000000), "1.5s"}, {d(0, 2000000), "2ms"},     {d(0, 1500), "1.5µs"},
      {d(0, 999), "999ns"},      {d(0, 0), "0ns"},           {d(1, 0), "1s"},
      {d(0, 10000001), "10.000001ms"}, {d(3, 1), "3.000000001s"}, {d(max, 999999999), "18446744073709551615.999999999s"},
  };
  for (const Case& c : cases) EXPECT_EQ(format<"{:?}">(c.v), c.expected);
}

TEST(Duration, DebugPrecisionRoundsHalfUp) {
  const keel::u64 max = ~keel::u64(0);
  EXPECT_EQ(format<"{:.2?}">(d(1, 996000000)), "2.00s");
  EXPECT_EQ(format<"{:.0?} {:.0?}">(d(1, 500000000), d(1, 499999999)), "2s 1s");
  // 2.5ms giving 3ms rules out rounding ties to even. 999 ns has no fraction to round, so
  // precision 0 leaves it alone.
  EXPECT_EQ(format<"{:.0?} {:.0?} {:.0?}">(d(0, 1500000), d(0, 2500000), d(0, 999)), "2ms 3ms 999ns");
  EXPECT_EQ(format<"{:.12?}">(d(1, 5)), "1.000000005000s");
  // The unit is chosen before rounding: 999999 ns is 999.999µs, which rounds to 1000.0µs and does
  // not move up to 1.0ms.
  EXPECT_EQ(format<"{:.3?} {:.1?}">(d(0, 1999999), d(0, 999999)), "2.000ms 1000.0µs");
  // Rounding up carries past the largest u64, so the printed whole part is 2^64, a value the
  // seconds field cannot hold.
  EXPECT_EQ(format<"{:.0?}">(d(max, 999999999)), "18446744073709551616s");
  EXPECT_EQ(format<"{:.3?}">(d(max, 999999999)), "18446744073709551616.000s");
}

TEST(Duration, DebugSignAndWidth) {
  EXPECT_EQ(format<"{:+?}">(d(0, 2000000)), "+2ms");
  EXPECT_EQ(format<"[{:10?}] [{:>10?}] [{:*^10?}]">(d(1, 500000000), d(1, 500000000), d(1, 500000000)),
            "[1.5s      ] [      1.5s] [***1.5s***]");
  // "µs" counts as two characters; zero padding does not apply.
  EXPECT_EQ(format<"[{:8?}] [{:08?}] [{:+>7.1?}]">(d(0, 1500), d(1, 500000000), d(0, 2000000)),
            "[1.5µs   ] [1.5s    ] [++2.0ms]");
  // The rounded number has 20 digits and the unit adds one character, which leaves one space of
  // padding in a width of 22.
  EXPECT_EQ(format<"[{:22.0?}]">(d(~keel::u64(0), 999999999)), "[18446744073709551616s ]");
  // A precision far beyond the width neither overflows nor pads.
  std::string wide = format<"{:>5.100?}">(d(1, 0));
  EXPECT_EQ(wide, "1." + std::string(100, '0') + "s");
}

TEST(Duration, Arithmetic) {
  EXPECT_EQ(d(1, 2500000000u), d(3, 500000000));
  EXPECT_EQ(Duration::from_millis(1500), d(1, 500000000));
  EXPECT_EQ(Duration::from_micros(2000001), d(2, 1000));
  EXPECT_EQ(Duration::from_nanos(3000000007), d(3, 7));
  EXPECT_EQ(d(1, 600000000) + d(0, 500000000), d(2, 100000000));
  EXPECT_EQ(d(2, 100000000) - d(0, 500000000), d(1, 600000000));
  EXPECT_EQ(d(1, 500000000) * 3, d(4, 500000000));
  // The second left over from 3 / 2 is carried into the nanoseconds as 500000000. In the next line
  // the remainder is cut off, not rounded.
  EXPECT_EQ(d(3, 0) / 2, d(1, 500000000));
  EXPECT_EQ(d(1, 0) / 3, d(0, 333333333));
  EXPECT_FALSE(Duration::MAX.checked_add(Duration::NANOSECOND).is_some());
  EXPECT_FALSE(Duration::ZERO.checked_sub(Duration::NANOSECOND).is_some());
  EXPECT_FALSE(Duration::MAX.checked_mul(2).is_some());
  EXPECT_FALSE(d(1, 0).checked_div(0).is_some());
  EXPECT_EQ(Duration::MAX.saturating_add(Duration::SECOND), Duration::MAX);
  EXPECT_EQ(Duration::SECOND.saturating_sub(Duration::MAX), Duration::ZERO);
  EXPECT_EQ(d(5, 0).as_millis(), keel::u128(5000));
  EXPECT_LT(d(1, 0), d(1, 1));
  HESK_EXPECT_PANIC((void)d(~keel::u64(0), 1000000000), "overflow in Duration::new");
  HESK_EXPECT_PANIC((void)(Duration::ZERO - Duration::NANOSECOND), "overflow when subtracting durations");
}

// The panicking operators report the line of the expression that overflowed, in this file.
TEST(Duration, OperatorPanicsReportTheCallersPosition) {
  struct Case {
    std::function<void()> op;
    int line;
    const char* message;
  };
  Duration x = Duration::MAX;
  // Keep each lambda and its __LINE__ on the same source line. The expected position is taken from
  // there, so wrapping an entry can make the two differ.
  const Case cases[] = {
      {[&] { (void)(Duration::MAX + Duration::NANOSECOND); }, __LINE__, "overflow when adding durations"},
      {[&] { (void)(Duration::ZERO - Duration::NANOSECOND); }, __LINE__, "overflow when subtracting durations"},
      {[&] { (void)(Duration::MAX * 2); }, __LINE__, "overflow when multiplying duration by scalar"},
      {[&] { (void)(Duration::SECOND / 0); }, __LINE__, "divide by zero error when dividing duration by scalar"},
      {[&] { x += Duration::SECOND; }, __LINE__, "overflow when adding durations"},
      {[&] { x *= 3; }, __LINE__, "overflow when multiplying duration by scalar"},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.op);
    EXPECT_TRUE(rec.panicked);
    EXPECT_EQ(rec.message, c.message);
    const std::string where = std::string(__FILE__) + ":" + std::to_string(c.line) + ":";
    // rfind with position 0 tests for a prefix. The text after the line number's colon is left
    // unchecked.
    EXPECT_EQ(rec.report.rfind("panicked at " + where, 0), 0u) << rec.report;
  }
}

TEST(Duration, FromFloatSeconds) {
  using Kind = TryFromFloatSecsError::Kind;
  // In rows that succeed, kind is ignored. 2^-31 s is about 0.47 ns and rounds to 0, while 2^-30 s
  // is about 0.93 ns and rounds to 1. 3/1024 s is 2929687.5 ns, and the tie goes to the even
  // 2929688. 2^64 - 2048 is the largest double below 2^64. Negative zero is accepted, but -1e-300
  // is refused although it would round to zero.
  struct Case {
    double secs;
    bool ok;
    keel::u64 s;
    keel::u32 ns;
    Kind kind;
  } cases[] = {
      {0.0, true, 0, 0, {}},
      {-0.0, true, 0, 0, {}},
      {1.5, true, 1, 500000000, {}},
      {1e-9, true, 0, 1, {}},
      {std::ldexp(1.0, -31), true, 0, 0, {}},
      {std::ldexp(1.0, -30), true, 0, 1, {}},
      {1.0 / 1024, true, 0, 976562, {}},  // exactly 976562.5 ns: ties to even
      {3.0 / 1024, true, 0, 2929688, {}},
      {std::numeric_limits<double>::denorm_min(), true, 0, 0, {}},
      {std::ldexp(1.0, 64) - 2048, true, 18446744073709549568u, 0, {}},
      {std::ldexp(1.0, 64), false, 0, 0, Kind::OverflowOrNan},
      {std::numeric_limits<double>::infinity(), false, 0, 0, Kind::OverflowOrNan},
      {std::numeric_limits<double>::quiet_NaN(), false, 0, 0, Kind::OverflowOrNan},
      {-1.0, false, 0, 0, Kind::Negative},
      {-1e-300, false, 0, 0, Kind::Negative},
  };
  for (const Case& c : cases) {
    auto r = Duration::try_from_secs_f64(c.secs);
    // Stops the test on a mismatch, so that value() and error() below are read only from a result
    // of the matching kind.
    ASSERT_EQ(r.is_ok(), c.ok) << c.secs;
    if (c.ok) EXPECT_EQ(r.value(), d(c.s, c.ns)) << c.secs;
    else EXPECT_EQ(r.error().kind, c.kind) << c.secs;
  }
  EXPECT_EQ(Duration::try_from_secs_f32(2.25f).value(), d(2, 250000000));
  EXPECT_EQ(format<"{}">(TryFromFloatSecsError{Kind::Negative}),
            "cannot convert float seconds to Duration: value is negative");
  // A precision cuts the message short: its first 40 characters end just after "Duration", so the
  // reason is dropped.
  EXPECT_EQ(format<"{:.40}">(TryFromFloatSecsError{Kind::OverflowOrNan}), "cannot convert float seconds to Duration");
  EXPECT_EQ(format<"{:?}">(TryFromFloatSecsError{Kind::OverflowOrNan}), "TryFromFloatSecsError { kind: OverflowOrNan }");
  HESK_EXPECT_PANIC((void)Duration::from_secs_f64(-2.0), "cannot convert float seconds to Duration: value is negative");
}

}  // namespace
