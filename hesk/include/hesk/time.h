// The clocks: hesk::time::Instant (monotonic) and hesk::time::SystemTime (wall clock), over
// their common representation Timespec, and SystemTimeError.
#pragma once

#include <compare>

#include "keel/fmt/traits.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/time.h"

namespace hesk::sys::pal::unix::time {

using keel::i64;
using keel::u32;
using keel::time::Duration;

// A point on a clock: seconds (possibly negative) and nanoseconds below 10^9.
struct Timespec {
  i64 tv_sec;
  u32 tv_nsec;

  // The clock's current value (clock_gettime); panics with the OS error when the call
  // fails, and with "Invalid timestamp" when the clock reports 10^9 nanoseconds or more.
  HESK_EXPORT static Timespec now(keel::i32 clock_id);

  // self - other when self >= other; otherwise the failure holds other - self.
  HESK_EXPORT keel::Result<Duration, Duration> sub_timespec(const Timespec& other) const;
  HESK_EXPORT keel::Option<Timespec> checked_add_duration(const Duration& d) const;
  HESK_EXPORT keel::Option<Timespec> checked_sub_duration(const Duration& d) const;

  constexpr bool operator==(const Timespec&) const = default;
  constexpr std::strong_ordering operator<=>(const Timespec& o) const {
    if (tv_sec != o.tv_sec) return tv_sec <=> o.tv_sec;
    return tv_nsec <=> o.tv_nsec;
  }
};
static_assert(sizeof(Timespec) == 16);

// The impossible nanosecond count that marks an absent Timespec.
inline constexpr u32 TIMESPEC_NONE_NSEC = 1000000000;

struct Instant {
  Timespec t;
};
struct SystemTime {
  Timespec t;
};

}  // namespace hesk::sys::pal::unix::time

// An optional Timespec is one Timespec; tv_nsec = 10^9 means none.
template <>
class keel::Option<hesk::sys::pal::unix::time::Timespec> {
  using T = hesk::sys::pal::unix::time::Timespec;

 public:
  constexpr Option() : value_{0, hesk::sys::pal::unix::time::TIMESPEC_NONE_NSEC} {}
  constexpr Option(NoneT) : Option() {}
  constexpr Option(const T& v) : value_(v) {}
  constexpr bool is_some() const { return value_.tv_nsec != hesk::sys::pal::unix::time::TIMESPEC_NONE_NSEC; }
  constexpr bool is_none() const { return !is_some(); }
  explicit constexpr operator bool() const { return is_some(); }
  constexpr const T& operator*() const { return value_; }
  constexpr const T* operator->() const { return &value_; }
  constexpr const T& unwrap(const panic::Location& loc = HESK_CALLER) const {
    if (is_none()) option::unwrap_failed(loc);
    return value_;
  }
  constexpr const T& expect(Str msg, const panic::Location& loc = HESK_CALLER) const {
    if (is_none()) option::expect_failed(msg, loc);
    return value_;
  }
  constexpr T unwrap_or(T fallback) const { return is_some() ? value_ : fallback; }
  friend constexpr bool operator==(const Option& a, const Option& b) { return a.value_ == b.value_; }
  friend constexpr bool operator==(const Option& a, NoneT) { return a.is_none(); }

 private:
  T value_;
};
static_assert(sizeof(keel::Option<hesk::sys::pal::unix::time::Timespec>) == 16);

namespace hesk::time {

using keel::time::Duration;

namespace detail {
[[noreturn]] HESK_EXPORT HESK_COLD void add_overflow();
[[noreturn]] HESK_EXPORT HESK_COLD void sub_overflow();
}  // namespace detail

// A reading of the monotonic clock; never goes backwards.
class Instant {
 public:
  using Timespec = sys::pal::unix::time::Timespec;

  HESK_EXPORT static Instant now();

  // self - earlier, or zero when earlier is later.
  Duration duration_since(const Instant& earlier) const { return saturating_duration_since(earlier); }
  Duration saturating_duration_since(const Instant& earlier) const {
    keel::Option<Duration> d = checked_duration_since(earlier);
    return d ? *d : Duration::ZERO;
  }
  keel::Option<Duration> checked_duration_since(const Instant& earlier) const {
    keel::Result<Duration, Duration> r = inner_.t.sub_timespec(earlier.inner_.t);
    if (r.is_ok()) return r.value();
    return keel::None;
  }
  Duration elapsed() const { return now() - *this; }

  keel::Option<Instant> checked_add(const Duration& d) const {
    keel::Option<Timespec> t = inner_.t.checked_add_duration(d);
    if (!t) return keel::None;
    return Instant(*t);
  }
  keel::Option<Instant> checked_sub(const Duration& d) const {
    keel::Option<Timespec> t = inner_.t.checked_sub_duration(d);
    if (!t) return keel::None;
    return Instant(*t);
  }

  // Panic "overflow when adding duration to instant" / "overflow when subtracting duration
  // from instant".
  Instant operator+(const Duration& d) const {
    keel::Option<Instant> r = checked_add(d);
    if (!r) detail::add_overflow();
    return *r;
  }
  Instant operator-(const Duration& d) const {
    keel::Option<Instant> r = checked_sub(d);
    if (!r) detail::sub_overflow();
    return *r;
  }
  Instant& operator+=(const Duration& d) { return *this = *this + d; }
  Instant& operator-=(const Duration& d) { return *this = *this - d; }
  Duration operator-(const Instant& earlier) const { return duration_since(earlier); }

  constexpr bool operator==(const Instant& o) const { return inner_.t == o.inner_.t; }
  constexpr std::strong_ordering operator<=>(const Instant& o) const { return inner_.t <=> o.inner_.t; }

  constexpr const Timespec& as_timespec() const { return inner_.t; }
  static constexpr Instant from_timespec(const Timespec& t) { return Instant(t); }

  // Instant { tv_sec: .., tv_nsec: .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  explicit constexpr Instant(const Timespec& t) : inner_{t} {}
  sys::pal::unix::time::Instant inner_;
};

// How much later the argument of SystemTime::duration_since was than the receiver.
class SystemTimeError {
 public:
  explicit constexpr SystemTimeError(Duration d) : d_(d) {}
  constexpr Duration duration() const { return d_; }
  // "second time provided was later than self", unpadded.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  Duration d_;
};

// A reading of the wall clock; may move backwards.
class SystemTime {
 public:
  using Timespec = sys::pal::unix::time::Timespec;

  HESK_EXPORT static SystemTime now();

  keel::Result<Duration, SystemTimeError> duration_since(const SystemTime& earlier) const {
    keel::Result<Duration, Duration> r = inner_.t.sub_timespec(earlier.inner_.t);
    if (r.is_ok()) return keel::Ok(r.value());
    return keel::Err(SystemTimeError(r.error()));
  }
  keel::Result<Duration, SystemTimeError> elapsed() const { return now().duration_since(*this); }

  keel::Option<SystemTime> checked_add(const Duration& d) const {
    keel::Option<Timespec> t = inner_.t.checked_add_duration(d);
    if (!t) return keel::None;
    return SystemTime(*t);
  }
  keel::Option<SystemTime> checked_sub(const Duration& d) const {
    keel::Option<Timespec> t = inner_.t.checked_sub_duration(d);
    if (!t) return keel::None;
    return SystemTime(*t);
  }
  SystemTime operator+(const Duration& d) const {
    keel::Option<SystemTime> r = checked_add(d);
    if (!r) detail::add_overflow();
    return *r;
  }
  SystemTime operator-(const Duration& d) const {
    keel::Option<SystemTime> r = checked_sub(d);
    if (!r) detail::sub_overflow();
    return *r;
  }
  SystemTime& operator+=(const Duration& d) { return *this = *this + d; }
  SystemTime& operator-=(const Duration& d) { return *this = *this - d; }

  constexpr bool operator==(const SystemTime& o) const { return inner_.t == o.inner_.t; }
  constexpr std::strong_ordering operator<=>(const SystemTime& o) const { return inner_.t <=> o.inner_.t; }

  constexpr const Timespec& as_timespec() const { return inner_.t; }
  static constexpr SystemTime from_timespec(const Timespec& t) { return SystemTime(t); }

  // SystemTime { tv_sec: .., tv_nsec: .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  explicit constexpr SystemTime(const Timespec& t) : inner_{t} {}
  sys::pal::unix::time::SystemTime inner_;
};

// 1970-01-01 00:00:00 UTC.
inline constexpr SystemTime UNIX_EPOCH = SystemTime::from_timespec({0, 0});

}  // namespace hesk::time
