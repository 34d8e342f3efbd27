// Poisoning: the flag every lock wrapper carries, the guard that records whether the locking
// thread was already panicking, and the errors that hand back a guard from a poisoned lock.
#pragma once

#include <utility>

#include "hesk/panic_count.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::poison {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

// Whether the calling thread was panicking when it took the lock.
struct Guard {
  bool panicking;
};

// Set when a guard is released by a thread that started panicking while holding it.
// Relaxed ordering: it is read and written only with the lock held.
class Flag {
 public:
  constexpr Flag() = default;

  Guard guard() const { return Guard{thread::panicking()}; }
  // Called on release, before the unlock: only a panic that began while the lock was held
  // poisons it, so a guard taken during unwinding (in a destructor) never does.
  void done(const Guard& g) {
    if (!g.panicking && thread::panicking()) failed_.store(true, Ordering::Relaxed);
  }
  bool get() const { return failed_.load(Ordering::Relaxed); }
  void clear() { failed_.store(false, Ordering::Relaxed); }

 private:
  Atomic<bool> failed_{false};
};
static_assert(sizeof(Flag) == 1);

// Texts shared by every instantiation.
HESK_EXPORT keel::fmt::Result fmt_poison_error_display(keel::fmt::Formatter& f);
HESK_EXPORT keel::fmt::Result fmt_poison_error_debug(keel::fmt::Formatter& f);
HESK_EXPORT keel::fmt::Result fmt_would_block_display(keel::fmt::Formatter& f);
HESK_EXPORT keel::fmt::Result fmt_would_block_debug(keel::fmt::Formatter& f);
HESK_EXPORT keel::fmt::Result fmt_poisoned_debug(keel::fmt::Formatter& f);
// "<locked>": what a lock's Debug form shows for data it could not reach.
HESK_EXPORT keel::fmt::Result fmt_locked(keel::fmt::Formatter& f);

// Stands in for the data of a lock that is held elsewhere.
struct LockedPlaceholder {
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return fmt_locked(f); }
};

// The Debug form the lock wrappers share, given the result of a non-blocking attempt to take
// the lock: "<name> { data: <data>, poisoned: <flag>, .. }", with <locked> as the data while the
// lock is held elsewhere. The guard of a successful attempt lives until the form is written.
template <class Attempt>
keel::fmt::Result debug_lock(keel::fmt::Formatter& f, keel::Str name, Attempt&& attempt, bool poisoned) {
  keel::fmt::DebugStruct d = f.debug_struct(name);
  if (attempt.is_ok()) {
    d.field("data", *attempt.value());
  } else if (attempt.error().is_poisoned()) {
    auto guard = std::move(attempt.error()).into_poison_error().into_inner();
    d.field("data", *guard);
  } else {
    d.field("data", LockedPlaceholder{});
  }
  d.field("poisoned", poisoned);
  return d.finish_non_exhaustive();
}

// A lock was taken although it is poisoned; holds what would have been returned (the guard:
// the lock is held).
template <class T>
class PoisonError {
 public:
  explicit PoisonError(T guard) : guard_(std::move(guard)) {}

  T into_inner() && { return std::move(guard_); }
  T& get_mut() { return guard_; }
  const T& get_ref() const { return guard_; }

  // "poisoned lock: another task failed inside"
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return fmt_poison_error_display(f); }
  // "PoisonError { .. }": the guard is not shown.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return fmt_poison_error_debug(f); }

 private:
  T guard_;
};

// Why a try-lock failed: the lock was poisoned (guard inside, lock held) or it was held.
template <class T>
class TryLockError {
 public:
  static TryLockError would_block() { return TryLockError(keel::None); }
  static TryLockError poisoned(PoisonError<T> e) { return TryLockError(keel::Option<PoisonError<T>>(std::move(e))); }

  bool is_would_block() const { return poisoned_.is_none(); }
  bool is_poisoned() const { return poisoned_.is_some(); }
  // The poison error; the caller has checked is_poisoned().
  PoisonError<T> into_poison_error() && { return std::move(*poisoned_); }

  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const {
    return is_poisoned() ? fmt_poison_error_display(f) : fmt_would_block_display(f);
  }
  // "Poisoned(..)" or "WouldBlock"
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return is_poisoned() ? fmt_poisoned_debug(f) : fmt_would_block_debug(f);
  }

 private:
  explicit TryLockError(keel::Option<PoisonError<T>> p) : poisoned_(std::move(p)) {}
  keel::Option<PoisonError<T>> poisoned_;
};

template <class G>
using LockResult = keel::Result<G, PoisonError<G>>;
template <class G>
using TryLockResult = keel::Result<G, TryLockError<G>>;

// The guard as a lock result: an error when the lock is poisoned.
template <class G>
LockResult<G> map_result(const Flag& flag, G guard) {
  if (flag.get()) return keel::Err(PoisonError<G>(std::move(guard)));
  return keel::Ok(std::move(guard));
}

}  // namespace hesk::sync::poison

namespace hesk::sync {
using poison::LockResult;
using poison::PoisonError;
using poison::TryLockError;
using poison::TryLockResult;
}  // namespace hesk::sync
