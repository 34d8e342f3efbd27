// The public clocks: reading them, their panics and their text forms.
#include <time.h>

#include "hesk/time.h"
#include "keel/fmt/format.h"
#include "keel/panicking.h"

namespace hesk::time {

// Reads the system clocks behind Instant and SystemTime, raises the panics for overflowing time
// arithmetic, and writes the debug and error texts. Both debug forms show the raw seconds and
// nanoseconds, not a calendar date.
void detail::add_overflow() { keel::panicking::panic("overflow when adding duration to instant"); }
void detail::sub_overflow() { keel::panicking::panic("overflow when subtracting duration from instant"); }

// The monotonic clock is not moved by setting the system time, which suits measuring spans, but
// its starting point is arbitrary.
Instant Instant::now() { return Instant(Timespec::now(CLOCK_MONOTONIC)); }
// The real-time clock can be set, so a later call may return an earlier time.
SystemTime SystemTime::now() { return SystemTime(Timespec::now(CLOCK_REALTIME)); }

keel::fmt::Result Instant::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("Instant").field("tv_sec", inner_.t.tv_sec).field("tv_nsec", inner_.t.tv_nsec).finish();
}

keel::fmt::Result SystemTime::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("SystemTime").field("tv_sec", inner_.t.tv_sec).field("tv_nsec", inner_.t.tv_nsec).finish();
}

keel::fmt::Result SystemTimeError::fmt_display(keel::fmt::Formatter& f) const {
  return f.write_str("second time provided was later than self");
}

keel::fmt::Result SystemTimeError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple("SystemTimeError").field(d_).finish();
}

}  // namespace hesk::time
