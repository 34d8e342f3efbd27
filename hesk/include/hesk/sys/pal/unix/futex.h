// The three futex calls every blocking wait of the library ends in. Every word is a private,
// 32-bit, 4-byte aligned futex.
#pragma once

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "keel/base.h"
#include "keel/option.h"
#include "keel/sync/atomic.h"
#include "keel/time.h"

namespace hesk::sys::pal::unix::futex {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::u32;
using Futex = Atomic<u32>;
static_assert(sizeof(Futex) == 4 && alignof(Futex) == 4);

namespace detail {
// The absolute CLOCK_MONOTONIC deadline `timeout` from now; false when it does not fit, in
// which case the wait has no limit.
inline bool deadline_after(keel::time::Duration timeout, struct timespec* out) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  keel::i64 secs;
  if (timeout.secs > keel::u64(INT64_MAX) || __builtin_add_overflow(keel::i64(now.tv_sec), keel::i64(timeout.secs), &secs))
    return false;
  u32 nsec = u32(now.tv_nsec) + timeout.nanos;
  if (nsec >= keel::time::NANOS_PER_SEC) {
    nsec -= keel::time::NANOS_PER_SEC;
    if (__builtin_add_overflow(secs, keel::i64(1), &secs)) return false;
  }
  out->tv_sec = secs;
  out->tv_nsec = long(nsec);
  return true;
}
}  // namespace detail

// Sleeps while `*futex == expected`, until woken or until `timeout` (measured once, as an
// absolute monotonic deadline, so signals do not extend it). False only when the time ran
// out; every other outcome, spurious wakeups included, is true and the caller re-checks.
inline bool futex_wait(const Futex* futex, u32 expected, keel::Option<keel::time::Duration> timeout) {
  struct timespec deadline;
  const struct timespec* dl = nullptr;
  if (timeout.is_some() && detail::deadline_after(*timeout, &deadline)) dl = &deadline;
  for (;;) {
    if (futex->load(Ordering::Relaxed) != expected) return true;
    long r = ::syscall(SYS_futex, futex, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, dl, nullptr,
                       FUTEX_BITSET_MATCH_ANY);
    if (r >= 0) return true;
    int e = errno;
    if (e == ETIMEDOUT) return false;
    if (e != EINTR) return true;
  }
}

// Wakes one thread sleeping on `futex`; true if one was woken.
HESK_EXPORT bool futex_wake(const Futex* futex);
// Wakes every thread sleeping on `futex`.
HESK_EXPORT void futex_wake_all(const Futex* futex);

}  // namespace hesk::sys::pal::unix::futex
