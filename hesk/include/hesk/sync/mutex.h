// hesk::sync::Mutex<T>: the futex mutex with a poison flag around the data it protects.
#pragma once

#include <utility>

#include "hesk/sync/poison.h"
#include "hesk/sys/sync/mutex/futex.h"
#include "keel/fmt/builders.h"
#include "keel/panicking.h"

namespace hesk::sync {
namespace condvar {
class Condvar;
}

namespace mutex {

template <class T>
class MutexGuard;

template <class T>
class Mutex {
 public:
  constexpr Mutex() : data_() {}
  constexpr explicit Mutex(T value) : data_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock. A poisoned mutex is still locked: the guard is inside the error.
  LockResult<MutexGuard<T>> lock() {
    inner_.lock();
    return poison::map_result(poison_, MutexGuard<T>(this));
  }
  // As lock, but WouldBlock instead of waiting.
  TryLockResult<MutexGuard<T>> try_lock() {
    using E = TryLockError<MutexGuard<T>>;
    if (!inner_.try_lock()) return keel::Err(E::would_block());
    MutexGuard<T> g(this);
    if (poison_.get()) return keel::Err(E::poisoned(PoisonError<MutexGuard<T>>(std::move(g))));
    return keel::Ok(std::move(g));
  }

  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  // Exclusive access through exclusive ownership of the mutex itself; no locking.
  T& get_mut() { return data_; }

  // "Mutex { data: <data>, poisoned: <flag>, .. }"; the data shows as <locked> while
  // another guard holds it.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const
    requires keel::fmt::Implements<keel::fmt::Debug, T>
  {
    return poison::debug_lock(f, "Mutex", const_cast<Mutex*>(this)->try_lock(), poison_.get());
  }

 private:
  friend class MutexGuard<T>;
  friend class condvar::Condvar;

  sys::sync::mutex::futex::Mutex inner_;
  poison::Flag poison_;
  T data_;
};

template <class T>
class [[nodiscard]] MutexGuard {
 public:
  MutexGuard(MutexGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), poison_(o.poison_) {}
  MutexGuard& operator=(MutexGuard&& o) noexcept {
    if (this != &o) {
      release();
      lock_ = std::exchange(o.lock_, nullptr);
      poison_ = o.poison_;
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { release(); }

  // A moved-from guard panics at the caller's line.
  T& operator*() const { return live(__builtin_return_address(0))->data_; }
  T* operator->() const { return &live(__builtin_return_address(0))->data_; }

 private:
  // The pointer, or the panic at the operator's call site when it is null.
  HESK_ALWAYS_INLINE auto* live(const void* operator_return) const {
    if (HESK_UNLIKELY(!lock_)) keel::panicking::operator_panic("use of a moved-from MutexGuard", operator_return);
    return lock_;
  }
  friend class Mutex<T>;
  friend class condvar::Condvar;
  explicit MutexGuard(Mutex<T>* lock) : lock_(lock), poison_(lock->poison_.guard()) {}
  void release() {
    if (lock_) {
      lock_->poison_.done(poison_);
      lock_->inner_.unlock();
      lock_ = nullptr;
    }
  }

  Mutex<T>* lock_;
  poison::Guard poison_;
};

}  // namespace mutex

using mutex::Mutex;
using mutex::MutexGuard;

}  // namespace hesk::sync
