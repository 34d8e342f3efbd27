// The out-of-line parts of the public condition variable.
#include "hesk/sync/condvar.h"

#include "keel/fmt/builders.h"

namespace hesk::sync::condvar {

// Forwards wake-ups to the inner condition variable and turns an absolute monotonic deadline into
// the time still left, or none once it is reached.
void Condvar::notify_one() { inner_.notify_one(); }
void Condvar::notify_all() { inner_.notify_all(); }

keel::Option<Duration> Condvar::remaining(const struct timespec& deadline) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
    return keel::None;
  keel::u64 secs = keel::u64(deadline.tv_sec - now.tv_sec);
  long nsec = deadline.tv_nsec - now.tv_nsec;
  // Borrow a second: from 5 s 900 ms to 7 s 100 ms gives 2 s and -800 ms, so 1 s and 200 ms.
  if (nsec < 0) {
    nsec += keel::time::NANOS_PER_SEC;
    --secs;
  }
  return Duration(secs, keel::u32(nsec));
}

keel::fmt::Result Condvar::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("Condvar").finish_non_exhaustive();
}

}  // namespace hesk::sync::condvar
