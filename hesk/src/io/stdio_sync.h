// The locks, the one-time cell and the borrow-tracking cell behind the standard streams.
// Library-internal; they have the shape of the process-wide primitives (a futex mutex, a
// re-entrant lock owned by a thread identity, a one-time cell) so that the streams can move
// onto those without changing their own code.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "hesk/panic_count.h"
#include "keel/base.h"
#include "keel/option.h"
#include "keel/panicking.h"

namespace hesk::io::stdio::sync {

using keel::u32;
using keel::u64;
using keel::usize;

inline void futex_wait(u32* word, u32 expected) {
  (void)::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
inline void futex_wake(u32* word, int count) { (void)::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0); }

// A futex mutex. State word: 0 unlocked, 1 locked, 2 locked with possible waiters.
class RawMutex {
 public:
  constexpr RawMutex() : state_(0) {}
  bool try_lock() {
    u32 expected = 0;
    return __atomic_compare_exchange_n(&state_, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
  }
  void lock() {
    if (HESK_LIKELY(try_lock())) return;
    lock_contended();
  }
  void unlock() {
    if (__atomic_exchange_n(&state_, 0, __ATOMIC_RELEASE) == 2) futex_wake(&state_, 1);
  }

 private:
  HESK_NOINLINE void lock_contended() {
    while (__atomic_exchange_n(&state_, 2, __ATOMIC_ACQUIRE) != 0) futex_wait(&state_, 2);
  }
  u32 state_;
};

// A mutex with a poison flag: set when a guard is released by a thread that started
// panicking while it held the guard. The standard streams ignore the flag when locking.
template <class T>
class Mutex {
 public:
  template <class... A>
  constexpr explicit Mutex(A&&... args) : value_(std::forward<A>(args)...) {}

  class Guard {
   public:
    explicit Guard(Mutex& m) : m_(&m), panicking_(hesk::thread::panicking()) {}
    Guard(Guard&& o) noexcept : m_(o.m_), panicking_(o.panicking_) { o.m_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (m_ == nullptr) return;
      if (!panicking_ && hesk::thread::panicking()) __atomic_store_n(&m_->poisoned_, true, __ATOMIC_RELAXED);
      m_->raw_.unlock();
    }
    T& operator*() const { return m_->value_; }
    T* operator->() const { return &m_->value_; }

   private:
    Mutex* m_;
    bool panicking_;
  };

  Guard lock() {
    raw_.lock();
    return Guard(*this);
  }
  bool is_poisoned() const { return __atomic_load_n(&poisoned_, __ATOMIC_RELAXED); }

  // The guard's two halves, for holders that keep the state themselves: lock_raw, then
  // unlock_raw with the panicking state taken before locking.
  void lock_raw() { raw_.lock(); }
  void unlock_raw(bool was_panicking) {
    if (!was_panicking && hesk::thread::panicking()) __atomic_store_n(&poisoned_, true, __ATOMIC_RELAXED);
    raw_.unlock();
  }
  // The value; only while locked.
  T& value() { return value_; }

 private:
  RawMutex raw_;
  bool poisoned_ = false;
  T value_;
};

// The calling thread's identity for lock ownership: the address of a thread-local byte,
// non-zero and distinct among live threads.
inline u64 current_thread_token() {
  static thread_local char token;
  return u64(reinterpret_cast<uintptr_t>(&token));
}

[[noreturn]] void lock_count_overflow();

// A lock the same thread may take several times; other threads wait. The value is shared
// (const) while held, so mutable state inside goes through a BorrowCell.
// owner: token of the holding thread or 0; count: nesting depth of the owner's holds.
template <class T>
class ReentrantLock {
 public:
  template <class... A>
  constexpr explicit ReentrantLock(A&&... args) : owner_(0), count_(0), value_(std::forward<A>(args)...) {}

  class Guard {
   public:
    explicit Guard(ReentrantLock* l) : l_(l) {}
    Guard(Guard&& o) noexcept : l_(o.l_) { o.l_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (l_) l_->unlock();
    }
    const T& operator*() const { return l_->value_; }
    const T* operator->() const { return &l_->value_; }
    ReentrantLock* release() {
      ReentrantLock* l = l_;
      l_ = nullptr;
      return l;
    }

   private:
    ReentrantLock* l_;
  };

  Guard lock() {
    u64 me = current_thread_token();
    if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == me) {
      increment();
    } else {
      mutex_.lock();
      __atomic_store_n(&owner_, me, __ATOMIC_RELAXED);
      count_ = 1;
    }
    return Guard(this);
  }
  // Succeeds when the lock is free or already held by the calling thread.
  keel::Option<Guard> try_lock() {
    u64 me = current_thread_token();
    if (__atomic_load_n(&owner_, __ATOMIC_RELAXED) == me) {
      increment();
      return keel::Option<Guard>(Guard(this));
    }
    if (!mutex_.try_lock()) return keel::None;
    __atomic_store_n(&owner_, me, __ATOMIC_RELAXED);
    count_ = 1;
    return keel::Option<Guard>(Guard(this));
  }
  // Releases one hold taken by lock()/try_lock() (for guards given up with release()).
  void unlock() {
    if (--count_ == 0) {
      __atomic_store_n(&owner_, u64(0), __ATOMIC_RELAXED);
      mutex_.unlock();
    }
  }
  const T& value() const { return value_; }

 private:
  void increment() {
    if (HESK_UNLIKELY(count_ == ~u32{0})) lock_count_overflow();
    ++count_;
  }
  u64 owner_;
  u32 count_;
  RawMutex mutex_;
  T value_;
};

[[noreturn]] void already_borrowed();

// A cell whose value is lent out mutably to one user at a time; a second borrow while one
// is active is the "already borrowed" panic. borrow: -1 while lent out, 0 otherwise.
template <class T>
class BorrowCell {
 public:
  template <class... A>
  constexpr explicit BorrowCell(A&&... args) : borrow_(0), value_(std::forward<A>(args)...) {}

  class Ref {
   public:
    explicit Ref(const BorrowCell* c) : c_(c) {}
    Ref(const Ref&) = delete;
    ~Ref() { c_->borrow_ = 0; }
    T& operator*() const { return c_->value_; }
    T* operator->() const { return &c_->value_; }

   private:
    const BorrowCell* c_;
  };

  Ref borrow_mut() const {
    if (HESK_UNLIKELY(borrow_ != 0)) already_borrowed();
    borrow_ = -1;
    return Ref(this);
  }

 private:
  mutable keel::isize borrow_;
  mutable T value_;
};

// A value created on first use. state: 0 empty, 1 being created, 2 ready (waiters futex-wait
// on the word while it is 1).
template <class T>
class OnceCell {
 public:
  constexpr OnceCell() : state_(0), storage_{} {}

  T* get() {
    if (__atomic_load_n(&state_, __ATOMIC_ACQUIRE) == READY) return ptr();
    return nullptr;
  }
  // The value, created by `make` if this is the first use; *created tells which happened.
  template <class F>
  T& get_or_init(F&& make, bool* created = nullptr) {
    if (created) *created = false;
    if (HESK_LIKELY(__atomic_load_n(&state_, __ATOMIC_ACQUIRE) == READY)) return *ptr();
    return init_slow(make, created);
  }

 private:
  static constexpr u32 EMPTY = 0, RUNNING = 1, READY = 2;
  template <class F>
  HESK_NOINLINE T& init_slow(F& make, bool* created) {
    for (;;) {
      u32 s = EMPTY;
      if (__atomic_compare_exchange_n(&state_, &s, RUNNING, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        make(static_cast<void*>(storage_));
        __atomic_store_n(&state_, READY, __ATOMIC_RELEASE);
        futex_wake(&state_, 0x7fffffff);
        if (created) *created = true;
        return *ptr();
      }
      if (s == READY) return *ptr();
      futex_wait(&state_, RUNNING);
    }
  }
  T* ptr() { return std::launder(reinterpret_cast<T*>(storage_)); }

  u32 state_;
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace hesk::io::stdio::sync
