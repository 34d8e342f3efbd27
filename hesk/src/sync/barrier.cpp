// The barrier.
#include "hesk/sync/barrier.h"

#include "hesk/src/sys/sync/here.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/traits.h"

namespace hesk::sync::barrier {

namespace {
// The result-unwrap failure of a poisoned barrier mutex, reported at `loc`.
template <class G>
G unwrap(LockResult<G> r, const keel::panic::Location& loc) {
  if (HESK_UNLIKELY(r.is_err()))
    keel::result::unwrap_failed("called `Result::unwrap()` on an `Err` value", keel::fmt::debug_value(r.error()), loc);
  return std::move(r.value());
}
}  // namespace

BarrierWaitResult Barrier::wait() {
  MutexGuard<BarrierState> guard = unwrap(lock_.lock(), HESK_LIB_HERE);
  usize local_gen = guard->generation_id;
  guard->count += 1;
  if (guard->count < num_threads_) {
    // Wakeups without notification happen: only a new generation releases the waiters.
    while (local_gen == guard->generation_id) guard = unwrap(cvar_.wait(std::move(guard)), HESK_LIB_HERE);
    return BarrierWaitResult{false};
  }
  guard->count = 0;
  guard->generation_id += 1;  // wraps
  cvar_.notify_all();
  return BarrierWaitResult{true};
}

keel::fmt::Result Barrier::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("Barrier").finish_non_exhaustive();
}

keel::fmt::Result BarrierWaitResult::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("BarrierWaitResult").field("is_leader", is_leader_).finish();
}

}  // namespace hesk::sync::barrier
