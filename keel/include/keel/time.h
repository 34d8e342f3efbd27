// keel::time::Duration: a span of time as whole seconds plus nanoseconds below one second.
#pragma once

#include "keel/base.h"
#include "keel/option.h"

namespace keel::time {

inline constexpr u32 NANOS_PER_SEC = 1'000'000'000;
inline constexpr u32 NANOS_PER_MILLI = 1'000'000;
inline constexpr u32 NANOS_PER_MICRO = 1'000;

// { secs: u64, nanos: u32 < NANOS_PER_SEC }; ordered by (secs, nanos).
struct Duration {
  u64 secs = 0;
  u32 nanos = 0;

  constexpr Duration() = default;
  // `nanos` must already be below NANOS_PER_SEC.
  constexpr Duration(u64 s, u32 n) : secs(s), nanos(n) {}

  static constexpr Duration from_secs(u64 s) { return Duration(s, 0); }
  static constexpr Duration from_millis(u64 ms) {
    return Duration(ms / 1000, u32(ms % 1000) * NANOS_PER_MILLI);
  }
  static constexpr Duration from_micros(u64 us) {
    return Duration(us / 1'000'000, u32(us % 1'000'000) * NANOS_PER_MICRO);
  }
  static constexpr Duration from_nanos(u64 ns) { return Duration(ns / NANOS_PER_SEC, u32(ns % NANOS_PER_SEC)); }

  constexpr u64 as_secs() const { return secs; }
  constexpr u32 subsec_nanos() const { return nanos; }
  constexpr bool is_zero() const { return secs == 0 && nanos == 0; }

  constexpr Option<Duration> checked_sub(Duration o) const {
    if (secs < o.secs) return None;
    u64 s = secs - o.secs;
    u32 n;
    if (nanos >= o.nanos) {
      n = nanos - o.nanos;
    } else {
      if (s == 0) return None;
      --s;
      n = nanos + NANOS_PER_SEC - o.nanos;
    }
    return Duration(s, n);
  }

  friend constexpr bool operator==(Duration a, Duration b) { return a.secs == b.secs && a.nanos == b.nanos; }
  friend constexpr bool operator<(Duration a, Duration b) {
    return a.secs != b.secs ? a.secs < b.secs : a.nanos < b.nanos;
  }
};
static_assert(sizeof(Duration) == 16);

inline constexpr Duration ZERO{};
inline constexpr Duration MAX{~u64{0}, NANOS_PER_SEC - 1};

}  // namespace keel::time
