// The futex condition variable.
#include "hesk/sys/sync/condvar/futex.h"

namespace hesk::sys::sync::condvar::futex {

using keel::sync::atomic::Ordering;

using pal::unix::futex::futex_wait;
using pal::unix::futex::futex_wake;
using pal::unix::futex::futex_wake_all;

void Condvar::notify_one() {
  futex.fetch_add(1, Ordering::Relaxed);
  futex_wake(&futex);
}

void Condvar::notify_all() {
  futex.fetch_add(1, Ordering::Relaxed);
  futex_wake_all(&futex);
}

bool Condvar::wait_optional_timeout(Mutex& mutex, keel::Option<keel::time::Duration> timeout) {
  // The counter is read while the mutex is held: a notifier that changes the shared state
  // under the mutex and then notifies bumps it after this read, so the sleep returns.
  u32 seen = futex.load(Ordering::Relaxed);
  mutex.unlock();
  bool woken = futex_wait(&futex, seen, timeout);
  mutex.lock();
  return woken;
}

void Condvar::wait(Mutex& mutex) { (void)wait_optional_timeout(mutex, keel::None); }

bool Condvar::wait_timeout(Mutex& mutex, keel::time::Duration timeout) {
  return wait_optional_timeout(mutex, keel::Option<keel::time::Duration>(timeout));
}

}  // namespace hesk::sys::sync::condvar::futex
