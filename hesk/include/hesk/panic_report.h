// The panic report's shared pieces: the process-wide lock that serialises reports and
// backtrace printing.
#pragma once

#include "hesk/sync/poison.h"
#include "hesk/sys/sync/mutex/futex.h"
#include "keel/base.h"

namespace hesk::sys::backtrace {

// BACKTRACE_PRINT_LOCK: a mutex with a poison flag that nobody honours (reports must get
// through even after a panic under the lock).
struct BacktracePrintLock {
  sys::sync::mutex::futex::Mutex mutex;
  hesk::sync::poison::Flag poison;
};

// The guard of BACKTRACE_PRINT_LOCK; releasing it unlocks.
class [[nodiscard]] BacktraceLock {
 public:
  BacktraceLock(const BacktraceLock&) = delete;
  BacktraceLock& operator=(const BacktraceLock&) = delete;
  HESK_EXPORT ~BacktraceLock();

 private:
  friend BacktraceLock lock();
  explicit BacktraceLock(hesk::sync::poison::Guard poison) : poison_(poison) {}
  hesk::sync::poison::Guard poison_;
};

// Takes BACKTRACE_PRINT_LOCK, ignoring poisoning.
HESK_EXPORT BacktraceLock lock();

// Takes BACKTRACE_PRINT_LOCK unless this thread holds it already (then false), for the
// library's own lookups on a failing check, which may happen under the lock; unlock_taken
// releases it. Not part of the interface.
bool lock_unless_held();
void unlock_taken();

}  // namespace hesk::sys::backtrace
