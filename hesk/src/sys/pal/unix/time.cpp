// Timespec: reading the kernel clocks and the arithmetic of the two clock types.
#include <time.h>

#include "hesk/io/error.h"
#include "hesk/time.h"

namespace hesk::sys::pal::unix::time {

namespace {
const io::SimpleMessage INVALID_TIMESTAMP{"Invalid timestamp", io::ErrorKind::InvalidData};
constexpr i64 NSEC_PER_SEC = keel::time::NANOS_PER_SEC;
}  // namespace

Timespec Timespec::now(keel::i32 clock_id) {
  struct timespec ts;
  if (clock_gettime(clockid_t(clock_id), &ts) == -1) {
    io::Error e = io::Error::last_os_error();
    keel::result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", e, HESK_CALLER);
  }
  if (ts.tv_nsec < 0 || ts.tv_nsec >= NSEC_PER_SEC) {
    io::Error e = io::Error::from_static(&INVALID_TIMESTAMP);
    keel::result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", e, HESK_CALLER);
  }
  return Timespec{i64(ts.tv_sec), u32(ts.tv_nsec)};
}

keel::Result<Duration, Duration> Timespec::sub_timespec(const Timespec& other) const {
  if (*this >= other) {
    // Wrapping subtraction taken as unsigned gives the true difference of any two valid
    // times, even across the whole i64 range.
    keel::u64 secs;
    u32 nsec;
    if (tv_nsec >= other.tv_nsec) {
      secs = keel::u64(tv_sec) - keel::u64(other.tv_sec);
      nsec = tv_nsec - other.tv_nsec;
    } else {
      secs = keel::u64(tv_sec) - keel::u64(other.tv_sec) - 1;
      nsec = tv_nsec + u32(NSEC_PER_SEC) - other.tv_nsec;
    }
    return keel::Ok(Duration::new_(secs, nsec));
  }
  keel::Result<Duration, Duration> r = other.sub_timespec(*this);
  return keel::Err(r.value());
}

keel::Option<Timespec> Timespec::checked_add_duration(const Duration& d) const {
  // The u64 seconds added to the i64 with overflow detection.
  i64 secs;
  if (__builtin_add_overflow(tv_sec, d.as_secs(), &secs)) return keel::None;
  u32 nsec = tv_nsec + d.subsec_nanos();
  if (nsec >= u32(NSEC_PER_SEC)) {
    nsec -= u32(NSEC_PER_SEC);
    if (__builtin_add_overflow(secs, i64(1), &secs)) return keel::None;
  }
  return Timespec{secs, nsec};
}

keel::Option<Timespec> Timespec::checked_sub_duration(const Duration& d) const {
  i64 secs;
  if (__builtin_sub_overflow(tv_sec, d.as_secs(), &secs)) return keel::None;
  i64 nsec = i64(tv_nsec) - i64(d.subsec_nanos());
  if (nsec < 0) {
    nsec += NSEC_PER_SEC;
    if (__builtin_sub_overflow(secs, i64(1), &secs)) return keel::None;
  }
  return Timespec{secs, u32(nsec)};
}

}  // namespace hesk::sys::pal::unix::time
