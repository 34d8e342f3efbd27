// The panic counts: the process-wide word compiled code tests inline, and this thread's count.
#pragma once

#include "keel/base.h"
#include "keel/option.h"

namespace hesk::panicking::panic_count {

// Bit 63: always-abort mode (set once, never cleared); bits 0..62: panics in progress in all
// threads, raised when a panic starts and lowered when a boundary catches it. Every access is
// relaxed: the word only lets the common "is anyone panicking" test skip the thread-local read.
HESK_EXPORT extern keel::u64 GLOBAL_PANIC_COUNT;
inline constexpr keel::u64 ALWAYS_ABORT_FLAG = keel::u64(1) << 63;

// Why a new panic must abort instead of running the hook and unwinding.
enum class MustAbort : keel::u8 { AlwaysAbort, PanicInHook };

// Counts a new panic. The thread's state is left alone when the panic must abort.
HESK_EXPORT keel::Option<MustAbort> increase(bool run_panic_hook);
// A boundary caught the panic: both counts down by one, the in-hook flag cleared.
HESK_EXPORT void decrease();
// The hook of this thread's panic has returned.
HESK_EXPORT void finished_panic_hook();
// Panics in progress on this thread.
HESK_EXPORT keel::usize get_count();
// This thread's count is zero (reads the thread-local count).
HESK_EXPORT bool is_zero_slow_path();
// Turns on always-abort mode for the rest of the process.
HESK_EXPORT void set_always_abort();

// The inline test: no thread is panicking, or this one is not.
inline bool count_is_zero() {
  if ((__atomic_load_n(&GLOBAL_PANIC_COUNT, __ATOMIC_RELAXED) & ~ALWAYS_ABORT_FLAG) == 0) return true;
  return is_zero_slow_path();
}

}  // namespace hesk::panicking::panic_count

namespace hesk::thread {
// True while the calling thread is unwinding from a panic; every poisoning guard asks this.
inline bool panicking() { return !hesk::panicking::panic_count::count_is_zero(); }
}  // namespace hesk::thread
