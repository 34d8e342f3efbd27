// The futex condition variable: one wrapping counter of notifications.
#pragma once

#include "hesk/sys/sync/mutex/futex.h"
#include "keel/time.h"

namespace hesk::sys::sync::condvar::futex {

using keel::u32;
using mutex::futex::Mutex;

class Condvar {
 public:
  constexpr Condvar() = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  HESK_EXPORT void notify_one();
  HESK_EXPORT void notify_all();
  // Unlocks `mutex` (held by the caller), sleeps until notified (or spuriously), and locks it
  // again. A notification made after this call read the counter is never lost.
  HESK_EXPORT void wait(Mutex& mutex);
  // As wait, giving up after `timeout`; false when the time ran out. The mutex is locked
  // again in every case.
  HESK_EXPORT bool wait_timeout(Mutex& mutex, keel::time::Duration timeout);

  pal::unix::futex::Futex futex{0};

 private:
  bool wait_optional_timeout(Mutex& mutex, keel::Option<keel::time::Duration> timeout);
};
static_assert(sizeof(Condvar) == 4);

}  // namespace hesk::sys::sync::condvar::futex
