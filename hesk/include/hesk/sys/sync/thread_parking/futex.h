// The thread parker: one word per thread record; a token that unpark gives and park takes.
#pragma once

#include "hesk/sys/pal/unix/futex.h"
#include "keel/time.h"

namespace hesk::sys::sync::thread_parking::futex {

using keel::sync::atomic::Ordering;

using keel::i32;
using keel::u32;

// The word read as a signed value. park decrements it, so NOTIFIED -> EMPTY consumes a
// token and EMPTY -> PARKED announces a sleeper.
inline constexpr i32 EMPTY = 0;
inline constexpr i32 NOTIFIED = 1;
inline constexpr i32 PARKED = -1;

class Parker {
 public:
  constexpr Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Only the owning thread parks. Returns at once if a token is pending, else sleeps until
  // one arrives (spurious wakeups sleep again).
  HESK_EXPORT void park();
  // As park, but returns after `timeout` at the latest, or on any wakeup.
  HESK_EXPORT void park_timeout(keel::time::Duration timeout);
  // Gives the token (several unparks give one) and wakes the parked owner.
  void unpark() {
    if (i32(state.exchange(u32(NOTIFIED), Ordering::Release)) == PARKED) wake();
  }

  HESK_EXPORT HESK_COLD void wake();

  pal::unix::futex::Futex state{u32(EMPTY)};
};
static_assert(sizeof(Parker) == 4);

}  // namespace hesk::sys::sync::thread_parking::futex
