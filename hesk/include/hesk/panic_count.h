// The panic counts: the process-wide word compiled code tests inline, and the thread's test.
#pragma once

#include "keel/base.h"

namespace hesk::panicking::panic_count {

// Bit 63: always-abort mode; bits 0..62: panics in progress in all threads. Relaxed ordering.
HESK_EXPORT extern keel::u64 GLOBAL_PANIC_COUNT;
inline constexpr keel::u64 ALWAYS_ABORT_FLAG = keel::u64(1) << 63;

// This thread's count is zero (reads the thread-local count).
HESK_EXPORT bool is_zero_slow_path();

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
