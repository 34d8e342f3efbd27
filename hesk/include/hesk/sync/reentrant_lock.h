// hesk::sync::ReentrantLock<T>: a mutex that its owner may lock again, giving shared access.
#pragma once

#include <utility>

#include "hesk/sys/sync/mutex/futex.h"
#include "hesk/thread/id.h"
#include "keel/option.h"
#include "keel/panicking.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::reentrant_lock {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::u32;
using keel::u64;

// Panics with "lock count overflow in reentrant mutex".
[[noreturn]] HESK_EXPORT HESK_COLD void lock_count_overflow();

template <class T>
class ReentrantLockGuard;
// Reaches the lock count from tests.
struct ReentrantLockTestAccess;

template <class T>
class ReentrantLock {
 public:
  constexpr ReentrantLock() : data_() {}
  constexpr explicit ReentrantLock(T value) : data_(std::move(value)) {}
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  // Locks, waiting for another owner to release it; a re-lock by the owner only counts.
  ReentrantLockGuard<T> lock() {
    u64 me = thread::current_id_raw();
    if (owner_.load(Ordering::Relaxed) == me) {
      if (HESK_UNLIKELY(lock_count_ == ~u32{0})) lock_count_overflow();
      ++lock_count_;
    } else {
      mutex_.lock();
      owner_.store(me, Ordering::Relaxed);
      lock_count_ = 1;
    }
    return ReentrantLockGuard<T>(this);
  }
  // None when another thread holds it or the count would overflow.
  keel::Option<ReentrantLockGuard<T>> try_lock() {
    u64 me = thread::current_id_raw();
    if (owner_.load(Ordering::Relaxed) == me) {
      if (lock_count_ == ~u32{0}) return keel::None;
      ++lock_count_;
    } else if (mutex_.try_lock()) {
      owner_.store(me, Ordering::Relaxed);
      lock_count_ = 1;
    } else {
      return keel::None;
    }
    return keel::Option<ReentrantLockGuard<T>>(ReentrantLockGuard<T>(this));
  }

  // Exclusive access through exclusive ownership of the lock itself.
  T& get_mut() { return data_; }

 private:
  friend class ReentrantLockGuard<T>;
  friend struct ReentrantLockTestAccess;
  void unlock() {
    if (--lock_count_ == 0) {
      owner_.store(0, Ordering::Relaxed);
      mutex_.unlock();
    }
  }

  // The holder's thread id, 0 = none. Relaxed suffices: a thread can only find its own id
  // here if it stored it itself.
  Atomic<u64> owner_{0};
  sys::sync::mutex::futex::Mutex mutex_;
  // How often the owner holds it; touched only by the owner.
  u32 lock_count_ = 0;
  T data_;
};

template <class T>
class [[nodiscard]] ReentrantLockGuard {
 public:
  ReentrantLockGuard(ReentrantLockGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
  ReentrantLockGuard(const ReentrantLockGuard&) = delete;
  ReentrantLockGuard& operator=(const ReentrantLockGuard&) = delete;
  ~ReentrantLockGuard() {
    if (lock_) lock_->unlock();
  }

  // A moved-from guard panics at the caller's line.
  const T& operator*() const { return live(__builtin_return_address(0))->data_; }
  const T* operator->() const { return &live(__builtin_return_address(0))->data_; }

 private:
  // The pointer, or the panic at the operator's call site when it is null.
  HESK_ALWAYS_INLINE auto* live(const void* operator_return) const {
    if (HESK_UNLIKELY(!lock_)) keel::panicking::operator_panic("use of a moved-from ReentrantLockGuard", operator_return);
    return lock_;
  }
  friend class ReentrantLock<T>;
  explicit ReentrantLockGuard(ReentrantLock<T>* lock) : lock_(lock) {}
  ReentrantLock<T>* lock_;
};

}  // namespace hesk::sync::reentrant_lock

namespace hesk::sync {
using reentrant_lock::ReentrantLock;
using reentrant_lock::ReentrantLockGuard;
}  // namespace hesk::sync
