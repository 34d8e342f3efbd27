// Bounded spinning for the slow paths of the futex primitives.
#pragma once

#include "hesk/sys/pal/unix/futex.h"

namespace hesk::sys::sync::detail {

using keel::sync::atomic::Ordering;

// The most spin-loop hints a slow path spends before it sleeps.
inline constexpr int SPIN_ROUNDS = 100;

// The rounds of the lock spins (mutex, reader-writer lock). On x86, where the hint is no
// instruction, every round is a reload that a contended line answers with a transfer: a spinner
// that sees the lock free takes it from under the threads about to be handed it, and the line
// changes core twice as often as without the spin (measured with 2 to 16 threads on 2 and 3
// cores: the full hundred rounds were 1.2 to 1.6 times as slow as ten). A holder that is about
// to release shows within a few reloads; beyond that the spin only pulls the line away from it.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr int LOCK_SPIN_ROUNDS = 10;
#else
inline constexpr int LOCK_SPIN_ROUNDS = SPIN_ROUNDS;
#endif

// The hint between the reloads of the lock spins. On x86 a pause lasts from about ten to
// over a hundred cycles depending on the core (some 30 ns on current server parts), which
// stretches the hundred rounds to several microseconds: far longer than a lock is normally
// held, and long enough to keep the line bouncing away from the holder and to burn the core
// a preempted holder needs. The reloads alone keep the bounded spin short there.
inline void spin_loop_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("" ::: "memory");
#elif defined(__aarch64__)
  // An instruction barrier stalls for longer than `yield`, which most cores treat as a no-op.
  __asm__ __volatile__("isb sy" ::: "memory");
#else
  __asm__ __volatile__("" ::: "memory");
#endif
}

// A hint that really waits: for spins that expect another thread's whole round trip rather
// than the end of a short critical section (the parker's).
inline void relax_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("isb sy" ::: "memory");
#else
  __asm__ __volatile__("" ::: "memory");
#endif
}

// Reloads `word` (relaxed) until `stop(value)` holds or `rounds` hints are spent; returns the
// last value read. The first value is read before any hint.
template <class Stop, class Hint = void (*)()>
inline keel::u32 spin_until(const pal::unix::futex::Futex& word, Stop stop, Hint hint = &spin_loop_hint,
                            int rounds = LOCK_SPIN_ROUNDS) {
  for (;;) {
    keel::u32 v = word.load(Ordering::Relaxed);
    if (stop(v) || rounds == 0) return v;
    hint();
    --rounds;
  }
}

}  // namespace hesk::sys::sync::detail
