// The futex one-time gate.
#include "hesk/sys/sync/once/futex.h"

#include "hesk/sync/once.h"
#include "keel/panicking.h"

namespace hesk::sys::sync::once::futex {

using keel::sync::atomic::Ordering;

using hesk::sync::once::OnceState;
using pal::unix::futex::futex_wait;
using pal::unix::futex::futex_wake_all;

namespace {
[[noreturn]] HESK_COLD void panic_poisoned(const keel::panic::Location& loc) {
  keel::panicking::panic("Once instance has previously been poisoned", loc);
}
// Announces a sleeper, relaxed. On failure `s` is reloaded with acquire ordering, since the
// gate may have completed meanwhile and its result must then be visible.
bool set_queued(pal::unix::futex::Futex& word, u32& s) {
  // On success `s` keeps its old value without the bit, so callers sleep on `s | QUEUED`. The weak
  // exchange may also fail spuriously, hence their retry loops.
  if (word.compare_exchange_weak(s, s | QUEUED, Ordering::Relaxed, Ordering::Relaxed)) return true;
  s = word.load(Ordering::Acquire);
  return false;
}

}  // namespace

// Runs on return and on unwind alike. One exchange publishes the final state, with release
// ordering for the acquire loads, and drops QUEUED while reporting whether anyone needs waking.
CompletionGuard::~CompletionGuard() {
  u32 old = state_and_queued.exchange(set_state_on_drop_to, Ordering::Release);
  if (old & QUEUED) futex_wake_all(&state_and_queued);
}

void Once::call(bool ignore_poisoning, InitFn f, const keel::panic::Location& loc) {
  u32 s = state_and_queued.load(Ordering::Acquire);
  for (;;) {
    switch (s & STATE_MASK) {
      case COMPLETE:
        return;
      case POISONED:
        if (!ignore_poisoning) panic_poisoned(loc);
        [[fallthrough]];
      case INCOMPLETE: {
        // QUEUED is carried over: threads may already sleep in `wait`, and losing the bit would
        // leave them unwoken.
        if (!state_and_queued.compare_exchange_weak(s, RUNNING | (s & QUEUED), Ordering::Acquire,
                                                    Ordering::Acquire))
          continue;
        // Starts as POISONED, so an unwind out of `f` poisons the gate; only a normal return
        // replaces that value.
        CompletionGuard guard{state_and_queued, POISONED};
        OnceState state((s & STATE_MASK) == POISONED, COMPLETE);
        f.call(f.data, &state);
        guard.set_state_on_drop_to = state.set_state_to();
        return;
      }
      default:  // RUNNING
        if (!(s & QUEUED) && !set_queued(state_and_queued, s)) continue;
        // If the word has changed since it was read, the sleep returns at once, so a completion in
        // between is not missed.
        futex_wait(&state_and_queued, s | QUEUED, keel::None);
        s = state_and_queued.load(Ordering::Acquire);
    }
  }
}

// Never runs an initializer: it sleeps through INCOMPLETE too, and through POISONED when poisoning
// is ignored, until some `call` completes.
void Once::wait(bool ignore_poisoning, const keel::panic::Location& loc) {
  u32 s = state_and_queued.load(Ordering::Acquire);
  for (;;) {
    u32 state = s & STATE_MASK;
    if (state == COMPLETE) return;
    if (state == POISONED && !ignore_poisoning) panic_poisoned(loc);
    if (!(s & QUEUED) && !set_queued(state_and_queued, s)) continue;
    futex_wait(&state_and_queued, s | QUEUED, keel::None);
    s = state_and_queued.load(Ordering::Acquire);
  }
}

}  // namespace hesk::sys::sync::once::futex
