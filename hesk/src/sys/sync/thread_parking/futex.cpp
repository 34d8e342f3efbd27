// The futex thread parker.
#include "hesk/sys/sync/thread_parking/futex.h"

#include <sched.h>

#include "hesk/src/sys/sync/spin.h"

namespace hesk::sys::sync::thread_parking::futex {

using keel::sync::atomic::Ordering;

using pal::unix::futex::futex_wait;
using pal::unix::futex::futex_wake;

namespace {

// Whether waiting in user space can pay: only when the thread that unparks can run meanwhile,
// so not when the process may use a single processor. Asked once (the first parking thread's
// affinity stands for the process); 0 = not yet known, 1 = no, 2 = yes.
keel::u8 SPIN_PAYS = 0;

bool spin_pays() {
  keel::u8 known = __atomic_load_n(&SPIN_PAYS, __ATOMIC_RELAXED);
  if (HESK_UNLIKELY(known == 0)) {
    cpu_set_t set;
    known = ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1 ? 2 : 1;
    __atomic_store_n(&SPIN_PAYS, known, __ATOMIC_RELAXED);
  }
  return known == 2;
}

}  // namespace

void Parker::park() {
  // A token that is about to arrive is cheaper to wait for here than in the kernel. The word
  // is only read, and stays EMPTY rather than PARKED meanwhile, so an unpark that comes now
  // needs no wake call either; the decrement below then consumes its token.
  if (spin_pays()) {
    (void)detail::spin_until(state, [](u32 v) { return i32(v) != EMPTY; }, &detail::relax_hint, detail::SPIN_ROUNDS);
  }
  if (i32(state.fetch_sub(1, Ordering::Acquire)) == NOTIFIED) return;
  for (;;) {
    futex_wait(&state, u32(PARKED), keel::None);
    u32 expected = u32(NOTIFIED);
    if (state.compare_exchange_strong(expected, u32(EMPTY), Ordering::Acquire, Ordering::Relaxed))
      return;
  }
}

void Parker::park_timeout(keel::time::Duration timeout) {
  if (i32(state.fetch_sub(1, Ordering::Acquire)) == NOTIFIED) return;
  futex_wait(&state, u32(PARKED), keel::Option<keel::time::Duration>(timeout));
  // Whether a token came, the time ran out or the wakeup was spurious, the parker is empty.
  state.exchange(u32(EMPTY), Ordering::Acquire);
}

void Parker::wake() { futex_wake(&state); }

}  // namespace hesk::sys::sync::thread_parking::futex
