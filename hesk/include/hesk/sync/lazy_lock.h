// hesk::sync::LazyLock<T, F>: a value computed by its initialiser on first use, once.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "hesk/sync/once.h"

namespace hesk::sync::lazy_lock {

// Panics with "LazyLock instance has previously been poisoned".
[[noreturn]] HESK_EXPORT HESK_COLD void panic_poisoned();

namespace detail {
// The gate and either the initialiser (until it runs) or the value. Complete: the value lives.
// Untouched: the initialiser does. Poisoned: the initialiser was consumed by the run that
// panicked, and nothing lives. Trivially destructible parts keep the lock trivially
// destructible; two specialisations rather than a constrained destructor, which clang 14
// does not select.
template <class T, class F, bool = std::is_trivially_destructible_v<T> && std::is_trivially_destructible_v<F>>
struct Storage {
  constexpr explicit Storage(F f) : init(std::move(f)) {}
  Once once;
  union {
    F init;
    T value;
  };
};
template <class T, class F>
struct Storage<T, F, false> {
  constexpr explicit Storage(F f) : init(std::move(f)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() noexcept(std::is_nothrow_destructible_v<T> && std::is_nothrow_destructible_v<F>) {
    switch (once.inner().state_and_queued.load(std::memory_order_acquire) & sys::sync::once::futex::STATE_MASK) {
      case sys::sync::once::futex::COMPLETE: value.~T(); break;
      case sys::sync::once::futex::INCOMPLETE: init.~F(); break;
      default: break;
    }
  }
  Once once;
  union {
    F init;
    T value;
  };
};
}  // namespace detail

template <class T, class F = T (*)()>
class LazyLock {
 public:
  constexpr explicit LazyLock(F f) : s_(std::move(f)) {}
  LazyLock(const LazyLock&) = delete;
  LazyLock& operator=(const LazyLock&) = delete;

  // The value, running the initialiser if this is the first use. Once an initialiser has
  // panicked, every access panics.
  T& force() {
    if (HESK_UNLIKELY(!s_.once.is_completed())) initialize();
    return s_.value;
  }
  T& operator*() { return force(); }
  T* operator->() { return &force(); }

 private:
  HESK_NOINLINE void initialize() {
    s_.once.call_once_force([this](OnceState& state) {
      if (state.is_poisoned()) panic_poisoned();
      F f = std::move(s_.init);
      s_.init.~F();
      std::construct_at(&s_.value, std::move(f)());
    });
  }

  detail::Storage<T, F> s_;
};

}  // namespace hesk::sync::lazy_lock

namespace hesk::sync {
using lazy_lock::LazyLock;
}  // namespace hesk::sync
