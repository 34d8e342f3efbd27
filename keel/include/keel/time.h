// keel::time::Duration: a span of time as whole seconds and nanoseconds. The arithmetic is
// inline; the Debug form, float conversion and the normalising constructor's slow path are
// in the library.
#pragma once

#include <compare>

#include "keel/base.h"
#include "keel/fmt/traits.h"
#include "keel/option.h"
#include "keel/result.h"

namespace keel::time {

inline constexpr u32 NANOS_PER_SEC = 1000000000;
inline constexpr u32 NANOS_PER_MILLI = 1000000;
inline constexpr u32 NANOS_PER_MICRO = 1000;
inline constexpr u64 MILLIS_PER_SEC = 1000;
inline constexpr u64 MICROS_PER_SEC = 1000000;

// Why a float could not become a Duration.
struct TryFromFloatSecsError {
  enum class Kind : u8 { Negative = 0, OverflowOrNan = 1 };
  Kind kind;

  constexpr bool operator==(const TryFromFloatSecsError&) const = default;
  // "cannot convert float seconds to Duration: value is negative" / "...: value is either
  // too big or NaN", through pad.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

struct Duration {
  u64 secs = 0;
  u32 nanos = 0;  // always below NANOS_PER_SEC

  constexpr Duration() = default;
  // `n` must already be below NANOS_PER_SEC; new_ normalises.
  constexpr Duration(u64 s, u32 n) : secs(s), nanos(n) {}

  // secs + nanos, carrying whole seconds out of `nanos`; panics "overflow in Duration::new"
  // when the seconds overflow.
  static constexpr Duration new_(u64 s, u32 n) {
    if (n < NANOS_PER_SEC) return Duration(s, n);
    return new_carry(s, n);
  }
  HESK_EXPORT static Duration new_carry(u64 s, u32 n);

  static constexpr Duration from_secs(u64 s) { return Duration(s, 0); }
  static constexpr Duration from_millis(u64 ms) {
    return Duration(ms / MILLIS_PER_SEC, u32(ms % MILLIS_PER_SEC) * NANOS_PER_MILLI);
  }
  static constexpr Duration from_micros(u64 us) {
    return Duration(us / MICROS_PER_SEC, u32(us % MICROS_PER_SEC) * NANOS_PER_MICRO);
  }
  static constexpr Duration from_nanos(u64 ns) { return Duration(ns / NANOS_PER_SEC, u32(ns % NANOS_PER_SEC)); }

  // The nearest Duration (ties to even nanoseconds) of a number of seconds; negative values,
  // NaN and values of 2^64 seconds or more are errors.
  HESK_EXPORT static Result<Duration, TryFromFloatSecsError> try_from_secs_f64(double secs);
  static Result<Duration, TryFromFloatSecsError> try_from_secs_f32(float secs) { return try_from_secs_f64(secs); }
  // As try_from_secs_*, panicking with the error's text.
  HESK_EXPORT static Duration from_secs_f64(double secs, const panic::Location& loc = HESK_CALLER);
  static Duration from_secs_f32(float secs, const panic::Location& loc = HESK_CALLER) { return from_secs_f64(secs, loc); }

  constexpr bool is_zero() const { return secs == 0 && nanos == 0; }
  constexpr u64 as_secs() const { return secs; }
  constexpr u32 subsec_millis() const { return nanos / NANOS_PER_MILLI; }
  constexpr u32 subsec_micros() const { return nanos / NANOS_PER_MICRO; }
  constexpr u32 subsec_nanos() const { return nanos; }
  constexpr u128 as_millis() const { return u128(secs) * MILLIS_PER_SEC + nanos / NANOS_PER_MILLI; }
  constexpr u128 as_micros() const { return u128(secs) * MICROS_PER_SEC + nanos / NANOS_PER_MICRO; }
  constexpr u128 as_nanos() const { return u128(secs) * NANOS_PER_SEC + nanos; }
  constexpr double as_secs_f64() const { return double(secs) + double(nanos) / double(NANOS_PER_SEC); }
  constexpr float as_secs_f32() const { return float(secs) + float(nanos) / float(NANOS_PER_SEC); }

  constexpr Option<Duration> checked_add(Duration o) const {
    u64 s;
    if (__builtin_add_overflow(secs, o.secs, &s)) return None;
    u32 n = nanos + o.nanos;
    if (n >= NANOS_PER_SEC) {
      n -= NANOS_PER_SEC;
      if (__builtin_add_overflow(s, u64(1), &s)) return None;
    }
    return Duration(s, n);
  }
  constexpr Option<Duration> checked_sub(Duration o) const {
    u64 s;
    if (__builtin_sub_overflow(secs, o.secs, &s)) return None;
    u32 n;
    if (nanos >= o.nanos) {
      n = nanos - o.nanos;
    } else {
      if (__builtin_sub_overflow(s, u64(1), &s)) return None;
      n = nanos + NANOS_PER_SEC - o.nanos;
    }
    return Duration(s, n);
  }
  constexpr Option<Duration> checked_mul(u32 k) const {
    u64 total_nanos = u64(nanos) * k;
    u64 extra = total_nanos / NANOS_PER_SEC;
    u64 s;
    if (__builtin_mul_overflow(secs, u64(k), &s) || __builtin_add_overflow(s, extra, &s)) return None;
    return Duration(s, u32(total_nanos % NANOS_PER_SEC));
  }
  constexpr Option<Duration> checked_div(u32 k) const {
    if (k == 0) return None;
    u64 s = secs / k;
    u64 carry = secs - s * k;
    u64 n = (carry * NANOS_PER_SEC + nanos) / k;
    return Duration(s, u32(n));
  }
  constexpr Duration saturating_add(Duration o) const {
    Option<Duration> r = checked_add(o);
    return r ? *r : MAX;
  }
  constexpr Duration saturating_sub(Duration o) const {
    Option<Duration> r = checked_sub(o);
    return r ? *r : Duration();
  }
  constexpr Duration saturating_mul(u32 k) const {
    Option<Duration> r = checked_mul(k);
    return r ? *r : MAX;
  }
  constexpr Duration abs_diff(Duration o) const { return *this > o ? *checked_sub(o) : *o.checked_sub(*this); }

  // Panicking arithmetic (+ - * / and their compound forms) follows the class: each reports
  // the position of the expression that overflowed.

  constexpr bool operator==(const Duration&) const = default;
  constexpr std::strong_ordering operator<=>(const Duration& o) const {
    if (secs != o.secs) return secs <=> o.secs;
    return nanos <=> o.nanos;
  }

  static const Duration ZERO;
  static const Duration MAX;
  static const Duration SECOND;
  static const Duration MILLISECOND;
  static const Duration MICROSECOND;
  static const Duration NANOSECOND;

  // The Debug form: 1.5s, 2ms, 10.000001ms, 999ns; precision rounds half up, width pads.
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

  [[noreturn]] HESK_EXPORT HESK_COLD static void overflow_panic(Str msg, const panic::Location& loc = HESK_CALLER);
};
static_assert(sizeof(Duration) == 16);

namespace detail {
// A right-hand operand that carries the position of the operator expression: the default
// argument of its implicit constructor is evaluated where the operator is used.
template <class T>
struct Located {
  T value;
  panic::Caller loc;
  constexpr Located(T v, panic::Caller here = HESK_CALLER) : value(v), loc(here) {}
};
}  // namespace detail

constexpr Duration operator+(Duration a, detail::Located<Duration> b) {
  Option<Duration> r = a.checked_add(b.value);
  if (!r) Duration::overflow_panic("overflow when adding durations", b.loc);
  return *r;
}
constexpr Duration operator-(Duration a, detail::Located<Duration> b) {
  Option<Duration> r = a.checked_sub(b.value);
  if (!r) Duration::overflow_panic("overflow when subtracting durations", b.loc);
  return *r;
}
constexpr Duration operator*(Duration a, detail::Located<u32> k) {
  Option<Duration> r = a.checked_mul(k.value);
  if (!r) Duration::overflow_panic("overflow when multiplying duration by scalar", k.loc);
  return *r;
}
constexpr Duration operator/(Duration a, detail::Located<u32> k) {
  Option<Duration> r = a.checked_div(k.value);
  if (!r) Duration::overflow_panic("divide by zero error when dividing duration by scalar", k.loc);
  return *r;
}
constexpr Duration& operator+=(Duration& a, detail::Located<Duration> b) { return a = a + b; }
constexpr Duration& operator-=(Duration& a, detail::Located<Duration> b) { return a = a - b; }
constexpr Duration& operator*=(Duration& a, detail::Located<u32> k) { return a = a * k; }
constexpr Duration& operator/=(Duration& a, detail::Located<u32> k) { return a = a / k; }

inline constexpr Duration Duration::ZERO{};
inline constexpr Duration Duration::MAX{~u64(0), NANOS_PER_SEC - 1};
inline constexpr Duration Duration::SECOND{1, 0};
inline constexpr Duration Duration::MILLISECOND{0, NANOS_PER_MILLI};
inline constexpr Duration Duration::MICROSECOND{0, NANOS_PER_MICRO};
inline constexpr Duration Duration::NANOSECOND{0, 1};

inline constexpr Duration ZERO = Duration::ZERO;
inline constexpr Duration MAX = Duration::MAX;

}  // namespace keel::time
