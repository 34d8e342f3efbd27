// Slow paths of the futex mutex.
#include "hesk/sys/sync/mutex/futex.h"

#include "hesk/src/sys/sync/spin.h"

namespace hesk::sys::sync::mutex::futex {

using keel::sync::atomic::Ordering;

using pal::unix::futex::futex_wait;
using pal::unix::futex::futex_wake;

namespace {
// Spin only while the lock is held with nobody asleep: once sleepers exist, join the queue.
u32 spin(const pal::unix::futex::Futex& word) {
  return detail::spin_until(word, [](u32 v) { return v != LOCKED; });
}
}  // namespace

void Mutex::lock_contended() {
  u32 state = spin(futex);
  if (state == UNLOCKED) {
    if (futex.compare_exchange_strong(state, LOCKED, Ordering::Acquire, Ordering::Relaxed)) return;
  }
  for (;;) {
    // Taking the lock through the swap leaves it CONTENDED even when nobody else waits: we
    // cannot know, so the unlock makes one wake that may find nobody.
    if (state != CONTENDED && futex.exchange(CONTENDED, Ordering::Acquire) == UNLOCKED) return;
    futex_wait(&futex, CONTENDED, keel::None);
    state = spin(futex);
  }
}

void Mutex::wake() { futex_wake(&futex); }

}  // namespace hesk::sys::sync::mutex::futex
