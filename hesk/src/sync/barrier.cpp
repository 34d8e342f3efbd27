// The barrier.
#include "hesk/sync/barrier.h"

#include "hesk/src/sync/debug_forms.h"
#include "hesk/src/sys/sync/here.h"
#include "keel/panicking.h"

namespace hesk::sync::barrier {

namespace {

// The error's value: only its Debug form matters, and that does not show the guard.
constexpr char POISON_ERROR_VALUE = 0;

keel::fmt::Result poison_error_debug(const void*, keel::fmt::Formatter* f) {
  return poison::fmt_poison_error_debug(*f);
}

// The result-unwrap failure for a poisoned barrier mutex, reported at `loc`.
[[noreturn]] HESK_COLD void unwrap_poisoned(const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[1] = {"called `Result::unwrap()` on an `Err` value: "};
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&POISON_ERROR_VALUE, &poison_error_debug)};
  keel::panicking::panic_fmt(keel::fmt::Arguments{PIECES, 1, args, 1, nullptr, 0}, loc);
}

}  // namespace

BarrierWaitResult Barrier::wait() {
  auto locked = lock_.lock();
  if (locked.is_err()) unwrap_poisoned(HESK_LIB_HERE);
  MutexGuard<BarrierState> guard = std::move(locked.value());
  usize local_gen = guard->generation_id;
  guard->count += 1;
  if (guard->count < num_threads_) {
    // Wakeups without notification happen: only a new generation releases the waiters.
    while (local_gen == guard->generation_id) {
      auto woken = cvar_.wait(std::move(guard));
      if (woken.is_err()) unwrap_poisoned(HESK_LIB_HERE);
      guard = std::move(woken.value());
    }
    return BarrierWaitResult{false};
  }
  guard->count = 0;
  guard->generation_id += 1;  // wraps
  cvar_.notify_all();
  return BarrierWaitResult{true};
}

keel::fmt::Result Barrier::fmt_debug(keel::fmt::Formatter& f) const {
  return detail::debug_non_exhaustive(f, "Barrier");
}

keel::fmt::Result BarrierWaitResult::fmt_debug(keel::fmt::Formatter& f) const {
  return detail::debug_bool_field(f, "BarrierWaitResult", "is_leader", is_leader_);
}

}  // namespace hesk::sync::barrier
