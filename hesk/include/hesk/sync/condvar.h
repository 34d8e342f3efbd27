// hesk::sync::Condvar: waits on a Mutex<T> guard, with predicates and time-outs.
#pragma once

#include <utility>

#include "hesk/sync/mutex.h"
#include "hesk/sys/sync/condvar/futex.h"

namespace hesk::sync::condvar {

using keel::time::Duration;

// Whether a timed wait returned because its time ran out.
struct WaitTimeoutResult {
  bool timed_out_;
  bool timed_out() const { return timed_out_; }
};

template <class T>
using TimeoutPair = std::pair<MutexGuard<T>, WaitTimeoutResult>;

class Condvar {
 public:
  constexpr Condvar() = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  HESK_EXPORT void notify_one();
  HESK_EXPORT void notify_all();

  // Releases the mutex, sleeps until notified (wakeups without notification are possible) and
  // re-locks it. The error (with the guard inside) says the mutex was poisoned meanwhile.
  template <class T>
  LockResult<MutexGuard<T>> wait(MutexGuard<T> guard) {
    Mutex<T>* m = guard.lock_;
    inner_.wait(m->inner_);
    return poison::map_result(m->poison_, std::move(guard));
  }
  // Waits while `condition(data)` holds; it is checked first, and after every wakeup.
  template <class T, class P>
  LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, P condition) {
    Mutex<T>* m = guard.lock_;
    while (condition(*guard)) {
      inner_.wait(m->inner_);
      if (m->poison_.get()) return keel::Err(PoisonError<MutexGuard<T>>(std::move(guard)));
    }
    return keel::Ok(std::move(guard));
  }

  template <class T>
  LockResult<TimeoutPair<T>> wait_timeout(MutexGuard<T> guard, Duration timeout) {
    Mutex<T>* m = guard.lock_;
    bool woken = inner_.wait_timeout(m->inner_, timeout);
    return poison::map_result(m->poison_, TimeoutPair<T>(std::move(guard), WaitTimeoutResult{!woken}));
  }
  // Waits while `condition(data)` holds, for at most `timeout` in all. Times out only if
  // the condition still holds when the time has run out.
  template <class T, class P>
  LockResult<TimeoutPair<T>> wait_timeout_while(MutexGuard<T> guard, Duration timeout, P condition) {
    Mutex<T>* m = guard.lock_;
    struct timespec deadline;
    bool bounded = sys::pal::unix::futex::detail::deadline_after(timeout, &deadline);
    bool timed_out = false;
    bool poisoned = false;
    while (condition(*guard)) {
      if (bounded) {
        keel::Option<Duration> left = remaining(deadline);
        if (left.is_none()) {
          timed_out = true;
          break;
        }
        inner_.wait_timeout(m->inner_, *left);
      } else {
        inner_.wait(m->inner_);
      }
      if (m->poison_.get()) {
        poisoned = true;
        break;
      }
    }
    TimeoutPair<T> out(std::move(guard), WaitTimeoutResult{timed_out});
    if (poisoned) return keel::Err(PoisonError<TimeoutPair<T>>(std::move(out)));
    return keel::Ok(std::move(out));
  }

  // "Condvar { .. }"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Time left until the monotonic `deadline`, none once it has passed.
  HESK_EXPORT static keel::Option<Duration> remaining(const struct timespec& deadline);

  sys::sync::condvar::futex::Condvar inner_;
};

}  // namespace hesk::sync::condvar

namespace hesk::sync {
using condvar::Condvar;
using condvar::WaitTimeoutResult;
}  // namespace hesk::sync
