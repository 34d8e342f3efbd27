// The futex thread parker.
#include "hesk/sys/sync/thread_parking/futex.h"

#include "hesk/src/sys/sync/spin.h"

namespace hesk::sys::sync::thread_parking::futex {

using pal::unix::futex::futex_wait;
using pal::unix::futex::futex_wake;

void Parker::park() {
  // A token that is about to arrive is cheaper to wait for here than in the kernel. The word
  // is only read, and stays EMPTY rather than PARKED meanwhile, so an unpark that comes now
  // needs no wake call either; the decrement below then consumes its token.
  (void)detail::spin_until(state, [](u32 v) { return i32(v) != EMPTY; }, &detail::relax_hint);
  if (i32(state.fetch_sub(1, std::memory_order_acquire)) == NOTIFIED) return;
  for (;;) {
    futex_wait(&state, u32(PARKED), keel::None);
    u32 expected = u32(NOTIFIED);
    if (state.compare_exchange_strong(expected, u32(EMPTY), std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
}

void Parker::park_timeout(keel::time::Duration timeout) {
  if (i32(state.fetch_sub(1, std::memory_order_acquire)) == NOTIFIED) return;
  futex_wait(&state, u32(PARKED), keel::Option<keel::time::Duration>(timeout));
  // Whether a token came, the time ran out or the wakeup was spurious, the parker is empty.
  state.exchange(u32(EMPTY), std::memory_order_acquire);
}

void Parker::wake() { futex_wake(&state); }

}  // namespace hesk::sys::sync::thread_parking::futex
