// Panic counts: the process-wide word and the per-thread count with its in-hook flag.
#include "hesk/panic_count.h"

namespace hesk::panicking::panic_count {

keel::u64 GLOBAL_PANIC_COUNT = 0;

namespace {
// Only ever touched by its own thread. Constant-initialised, so no thread-exit destructor.
struct LocalPanicCount {
  keel::usize count;
  bool in_panic_hook;
};
constinit thread_local LocalPanicCount LOCAL_PANIC_COUNT{0, false};
}  // namespace

keel::Option<MustAbort> increase(bool run_panic_hook) {
  keel::u64 previous = __atomic_fetch_add(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
  if (previous & ALWAYS_ABORT_FLAG) return MustAbort::AlwaysAbort;
  LocalPanicCount& local = LOCAL_PANIC_COUNT;
  if (local.in_panic_hook) return MustAbort::PanicInHook;
  local.count += 1;
  local.in_panic_hook = run_panic_hook;
  return keel::None;
}

void decrease() {
  __atomic_fetch_sub(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
  LocalPanicCount& local = LOCAL_PANIC_COUNT;
  local.count -= 1;
  local.in_panic_hook = false;
}

void finished_panic_hook() { LOCAL_PANIC_COUNT.in_panic_hook = false; }

keel::usize get_count() { return LOCAL_PANIC_COUNT.count; }

bool is_zero_slow_path() { return LOCAL_PANIC_COUNT.count == 0; }

void set_always_abort() { __atomic_fetch_or(&GLOBAL_PANIC_COUNT, ALWAYS_ABORT_FLAG, __ATOMIC_RELAXED); }

}  // namespace hesk::panicking::panic_count
