// The panic report's shared pieces: the process-wide lock that serialises reports and
// backtrace printing.
#pragma once

#include "keel/base.h"

namespace hesk::sys::backtrace {

// BACKTRACE_PRINT_LOCK: a mutex word (0 unlocked, 1 locked) with a poison flag that nobody
// honours (reports must get through even after a panic under the lock).
struct BacktracePrintLock {
  keel::u32 futex;
  bool poisoned;
};

// The guard of BACKTRACE_PRINT_LOCK; releasing it unlocks.
class [[nodiscard]] BacktraceLock {
 public:
  BacktraceLock(const BacktraceLock&) = delete;
  BacktraceLock& operator=(const BacktraceLock&) = delete;
  HESK_EXPORT ~BacktraceLock();

 private:
  friend BacktraceLock lock();
  explicit BacktraceLock(bool was_panicking) : was_panicking_(was_panicking) {}
  bool was_panicking_;
};

// Takes BACKTRACE_PRINT_LOCK, ignoring poisoning.
HESK_EXPORT BacktraceLock lock();

}  // namespace hesk::sys::backtrace
