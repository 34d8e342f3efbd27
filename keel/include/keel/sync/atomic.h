// A small atomic cell on the compiler's __atomic builtins: the lock words and channel counters
// of the library, without the C++ library's <atomic> (whose waiting support pulls mutexes,
// error codes and strings into every translation unit that names a lock).
#pragma once

namespace keel::sync::atomic {

// The memory orders, with the values the builtins take.
enum class Ordering : int {
  Relaxed = __ATOMIC_RELAXED,
  Acquire = __ATOMIC_ACQUIRE,
  Release = __ATOMIC_RELEASE,
  AcqRel = __ATOMIC_ACQ_REL,
  SeqCst = __ATOMIC_SEQ_CST,
};

// A `T` (integer, `bool` or pointer of 1, 2, 4 or 8 bytes) accessed only atomically. The layout is
// a plain `T` aligned to its size, the same as the C++ library's atomic of it, so a word can be
// shared with code (and the kernel) that sees it as a plain integer. A default-constructed cell
// holds the zero value; the constructors are constexpr, so statics are constant-initialised.
template <class T>
class Atomic {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  static constexpr int order(Ordering o) { return static_cast<int>(o); }

 public:
  constexpr Atomic() noexcept : v_() {}
  constexpr Atomic(T v) noexcept : v_(v) {}
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  // Without an order an operation is sequentially consistent, as with the C++ library's atomics.
  T load(Ordering o = Ordering::SeqCst) const noexcept { return __atomic_load_n(&v_, order(o)); }
  void store(T v, Ordering o = Ordering::SeqCst) noexcept { __atomic_store_n(&v_, v, order(o)); }
  T exchange(T v, Ordering o = Ordering::SeqCst) noexcept { return __atomic_exchange_n(&v_, v, order(o)); }
  // On failure `expected` receives the current value. `failure` is neither Release nor AcqRel.
  bool compare_exchange_weak(T& expected, T desired, Ordering success, Ordering failure) noexcept {
    return __atomic_compare_exchange_n(&v_, &expected, desired, true, order(success), order(failure));
  }
  bool compare_exchange_strong(T& expected, T desired, Ordering success, Ordering failure) noexcept {
    return __atomic_compare_exchange_n(&v_, &expected, desired, false, order(success), order(failure));
  }
  // The read-modify-write operations return the previous value; integers only.
  T fetch_add(T v, Ordering o = Ordering::SeqCst) noexcept { return __atomic_fetch_add(&v_, v, order(o)); }
  T fetch_sub(T v, Ordering o = Ordering::SeqCst) noexcept { return __atomic_fetch_sub(&v_, v, order(o)); }
  T fetch_or(T v, Ordering o = Ordering::SeqCst) noexcept { return __atomic_fetch_or(&v_, v, order(o)); }
  T fetch_and(T v, Ordering o = Ordering::SeqCst) noexcept { return __atomic_fetch_and(&v_, v, order(o)); }

 private:
  alignas(sizeof(T) > alignof(T) ? sizeof(T) : alignof(T)) T v_;
};

// A memory fence of order `o` between this thread's accesses.
inline void fence(Ordering o) noexcept { __atomic_thread_fence(static_cast<int>(o)); }

}  // namespace keel::sync::atomic
