// Bounded spinning for the slow paths of the futex primitives.
#pragma once

#include "hesk/sys/pal/unix/futex.h"

namespace hesk::sys::sync::detail {

// The most spin-loop hints a slow path spends before it sleeps.
inline constexpr int SPIN_ROUNDS = 100;

inline void spin_loop_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  // An instruction barrier stalls for longer than `yield`, which most cores treat as a no-op.
  __asm__ __volatile__("isb sy" ::: "memory");
#else
  __asm__ __volatile__("" ::: "memory");
#endif
}

// Reloads `word` (relaxed) until `stop(value)` holds or the rounds run out; returns the last
// value read. The first value is read before any hint.
template <class Stop>
inline keel::u32 spin_until(const pal::unix::futex::Futex& word, Stop stop) {
  int rounds = SPIN_ROUNDS;
  for (;;) {
    keel::u32 v = word.load(std::memory_order_relaxed);
    if (stop(v) || rounds == 0) return v;
    spin_loop_hint();
    --rounds;
  }
}

}  // namespace hesk::sys::sync::detail
