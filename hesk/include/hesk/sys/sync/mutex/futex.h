// The futex mutex: one 32-bit word, zero when free, usable from a zero-initialised static.
#pragma once

#include "hesk/sys/pal/unix/futex.h"

namespace hesk::sys::sync::mutex::futex {

using keel::sync::atomic::Ordering;

using keel::u32;

inline constexpr u32 UNLOCKED = 0;
// Held, and no thread sleeps on the word: unlock needs no wake.
inline constexpr u32 LOCKED = 1;
// Held, and some thread may sleep on the word: unlock must wake one.
inline constexpr u32 CONTENDED = 2;

class Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool try_lock() {
    u32 expected = UNLOCKED;
    return futex.compare_exchange_strong(expected, LOCKED, Ordering::Acquire, Ordering::Relaxed);
  }
  void lock() {
    if (!try_lock()) lock_contended();
  }
  // The caller holds the lock.
  void unlock() {
    if (futex.exchange(UNLOCKED, Ordering::Release) == CONTENDED) wake();
  }

  // Slow path of lock: spins briefly while the holder has no sleepers, then sleeps.
  HESK_EXPORT HESK_COLD void lock_contended();
  // Wakes one sleeper.
  HESK_EXPORT HESK_COLD void wake();

  pal::unix::futex::Futex futex{UNLOCKED};
};
static_assert(sizeof(Mutex) == 4);

}  // namespace hesk::sys::sync::mutex::futex
