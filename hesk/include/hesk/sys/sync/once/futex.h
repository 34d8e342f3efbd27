// The futex one-time gate: one word holding the state and a "somebody sleeps" bit.
#pragma once

#include "hesk/sys/pal/unix/futex.h"
#include "keel/panic/location.h"

namespace hesk::sync::once {
class OnceState;
}

namespace hesk::sys::sync::once::futex {

using keel::sync::atomic::Ordering;

using keel::u32;

// The word: bits 0..1 the state, bit 2 QUEUED (some thread sleeps on the word; only ever set
// while the state is not COMPLETE). COMPLETE is final and is what callers test inline.
inline constexpr u32 INCOMPLETE = 0;
// An earlier run panicked or asked to be poisoned; nobody runs now.
inline constexpr u32 POISONED = 1;
inline constexpr u32 RUNNING = 2;
inline constexpr u32 COMPLETE = 3;
inline constexpr u32 STATE_MASK = 3;
inline constexpr u32 QUEUED = 4;

// A borrowed initialisation callable: its object and the function that runs it.
struct InitFn {
  void* data;
  void (*call)(void* data, hesk::sync::once::OnceState* state);
};

class Once {
 public:
  constexpr Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  bool is_completed() const { return state_and_queued.load(Ordering::Acquire) == COMPLETE; }

  // Runs `f` unless the gate is complete, or waits for the thread that runs it. A poisoned gate
  // panics at `loc` unless `ignore_poisoning`, in which case `f` runs and sees the poison.
  HESK_EXPORT HESK_COLD void call(bool ignore_poisoning, InitFn f, const keel::panic::Location& loc);
  // Blocks until the gate is complete (an untouched gate waits for another thread to run it).
  HESK_EXPORT HESK_COLD void wait(bool ignore_poisoning, const keel::panic::Location& loc);

  pal::unix::futex::Futex state_and_queued{INCOMPLETE};
};
static_assert(sizeof(Once) == 4);

// Publishes the outcome of a run when dropped, also while a panic unwinds out of the callable
// (then with POISONED), and wakes every sleeper.
struct CompletionGuard {
  pal::unix::futex::Futex& state_and_queued;
  u32 set_state_on_drop_to;

  CompletionGuard(pal::unix::futex::Futex& word, u32 on_drop) : state_and_queued(word), set_state_on_drop_to(on_drop) {}
  CompletionGuard(const CompletionGuard&) = delete;
  HESK_EXPORT ~CompletionGuard();
};

}  // namespace hesk::sys::sync::once::futex
