// hesk::sync::RwLock<T>: the futex reader-writer lock with a poison flag around its data.
#pragma once

#include <utility>

#include "hesk/sync/poison.h"
#include "hesk/sys/sync/rwlock/futex.h"
#include "keel/fmt/builders.h"
#include "keel/panicking.h"

namespace hesk::sync::rwlock {

template <class T>
class RwLockReadGuard;
template <class T>
class RwLockWriteGuard;

template <class T>
class RwLock {
 public:
  constexpr RwLock() : data_() {}
  constexpr explicit RwLock(T value) : data_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Shared access; waits while a writer holds or waits for the lock.
  LockResult<RwLockReadGuard<T>> read() {
    inner_.read();
    return poison::map_result(poison_, RwLockReadGuard<T>(this));
  }
  TryLockResult<RwLockReadGuard<T>> try_read() {
    if (!inner_.try_read()) return keel::Err(TryLockError<RwLockReadGuard<T>>::would_block());
    return checked_try(RwLockReadGuard<T>(this));
  }
  // Exclusive access.
  LockResult<RwLockWriteGuard<T>> write() {
    inner_.write();
    return poison::map_result(poison_, RwLockWriteGuard<T>(this));
  }
  TryLockResult<RwLockWriteGuard<T>> try_write() {
    if (!inner_.try_write()) return keel::Err(TryLockError<RwLockWriteGuard<T>>::would_block());
    return checked_try(RwLockWriteGuard<T>(this));
  }

  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  T& get_mut() { return data_; }

  // "RwLock { data: <data>, poisoned: <flag>, .. }"; the data shows as <locked> while a
  // writer holds or waits for it.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const
    requires keel::fmt::Implements<keel::fmt::Debug, T>
  {
    return poison::debug_lock(f, "RwLock", const_cast<RwLock*>(this)->try_read(), poison_.get());
  }

 private:
  friend class RwLockReadGuard<T>;
  friend class RwLockWriteGuard<T>;

  template <class G>
  TryLockResult<G> checked_try(G g) {
    if (poison_.get()) return keel::Err(TryLockError<G>::poisoned(PoisonError<G>(std::move(g))));
    return keel::Ok(std::move(g));
  }

  sys::sync::rwlock::futex::RwLock inner_;
  poison::Flag poison_;
  T data_;
};

template <class T>
class [[nodiscard]] RwLockReadGuard {
 public:
  RwLockReadGuard(RwLockReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  RwLockReadGuard& operator=(const RwLockReadGuard&) = delete;
  ~RwLockReadGuard() {
    if (lock_) lock_->inner_.read_unlock();
  }

  // A moved-from guard panics at the caller's line.
  const T& operator*() const { return live(__builtin_return_address(0))->data_; }
  const T* operator->() const { return &live(__builtin_return_address(0))->data_; }

 private:
  // The pointer, or the panic at the operator's call site when it is null.
  HESK_ALWAYS_INLINE auto* live(const void* operator_return) const {
    if (HESK_UNLIKELY(!lock_)) keel::panicking::operator_panic("use of a moved-from RwLockReadGuard", operator_return);
    return lock_;
  }
  friend class RwLock<T>;
  friend class RwLockWriteGuard<T>;
  explicit RwLockReadGuard(RwLock<T>* lock) : lock_(lock) {}
  RwLock<T>* lock_;
};

template <class T>
class [[nodiscard]] RwLockWriteGuard {
 public:
  RwLockWriteGuard(RwLockWriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), poison_(o.poison_) {}
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  RwLockWriteGuard& operator=(const RwLockWriteGuard&) = delete;
  ~RwLockWriteGuard() {
    if (lock_) {
      lock_->poison_.done(poison_);
      lock_->inner_.write_unlock();
    }
  }

  // A moved-from guard panics at the caller's line.
  T& operator*() const { return live(__builtin_return_address(0))->data_; }
  T* operator->() const { return &live(__builtin_return_address(0))->data_; }

  // Turns the write lock into a read lock without letting a writer in between.
  static RwLockReadGuard<T> downgrade(RwLockWriteGuard g) {
    RwLock<T>* lock = std::exchange(g.lock_, nullptr);
    lock->poison_.done(g.poison_);
    lock->inner_.downgrade();
    return RwLockReadGuard<T>(lock);
  }

 private:
  // The pointer, or the panic at the operator's call site when it is null.
  HESK_ALWAYS_INLINE auto* live(const void* operator_return) const {
    if (HESK_UNLIKELY(!lock_)) keel::panicking::operator_panic("use of a moved-from RwLockWriteGuard", operator_return);
    return lock_;
  }
  friend class RwLock<T>;
  explicit RwLockWriteGuard(RwLock<T>* lock) : lock_(lock), poison_(lock->poison_.guard()) {}
  RwLock<T>* lock_;
  poison::Guard poison_;
};

}  // namespace hesk::sync::rwlock

namespace hesk::sync {
using rwlock::RwLock;
using rwlock::RwLockReadGuard;
using rwlock::RwLockWriteGuard;
}  // namespace hesk::sync
