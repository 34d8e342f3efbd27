// Bounded spinning for the slow paths of the futex primitives.
#pragma once

#include "hesk/sys/pal/unix/futex.h"

namespace hesk::sys::sync::detail {

// The most spin-loop hints a slow path spends before it sleeps.
inline constexpr int SPIN_ROUNDS = 100;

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

// Reloads `word` (relaxed) until `stop(value)` holds or the rounds run out; returns the last
// value read. The first value is read before any hint.
template <class Stop, class Hint = void (*)()>
inline keel::u32 spin_until(const pal::unix::futex::Futex& word, Stop stop, Hint hint = &spin_loop_hint) {
  int rounds = SPIN_ROUNDS;
  for (;;) {
    keel::u32 v = word.load(std::memory_order_relaxed);
    if (stop(v) || rounds == 0) return v;
    hint();
    --rounds;
  }
}

}  // namespace hesk::sys::sync::detail
