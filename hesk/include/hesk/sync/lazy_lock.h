// hesk::sync::LazyLock<T, F>: a value computed by its initialiser on first use, once.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/sync/once.h"
#include "keel/construct.h"

namespace hesk::sync::lazy_lock {

using keel::sync::atomic::Ordering;

// Panics with "LazyLock instance has previously been poisoned".
[[noreturn]] HESK_EXPORT HESK_COLD void panic_poisoned();

namespace detail {

// The gate with the initialiser or the value, with a destructor that is trivial when both are
// trivially destructible. Chosen by specialisation: clang 14 cannot pick between destructors
// constrained on T and F.
template <class T, class F, bool = std::is_trivially_destructible_v<T> && std::is_trivially_destructible_v<F>>
struct Cell {
  constexpr explicit Cell(F f) : init_(std::move(f)) {}
  Once once_;
  union {
    F init_;
    T value_;
  };
};

template <class T, class F>
struct Cell<T, F, false> {
  constexpr explicit Cell(F f) : init_(std::move(f)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  ~Cell() noexcept(keel::NOTHROW_DROP<T> && keel::NOTHROW_DROP<F>) {
    // Complete: the value lives. Untouched: the initialiser does. Poisoned: the initialiser
    // was consumed by the run that panicked, and nothing lives.
    switch (once_.inner().state_and_queued.load(Ordering::Acquire) & sys::sync::once::futex::STATE_MASK) {
      case sys::sync::once::futex::COMPLETE: value_.~T(); break;
      case sys::sync::once::futex::INCOMPLETE: init_.~F(); break;
      default: break;
    }
  }
  Once once_;
  union {
    F init_;
    T value_;
  };
};

}  // namespace detail

template <class T, class F = T (*)()>
class LazyLock {
 public:
  constexpr explicit LazyLock(F f) : cell_(std::move(f)) {}
  LazyLock(const LazyLock&) = delete;
  LazyLock& operator=(const LazyLock&) = delete;

  // The value, running the initialiser if this is the first use. Once an initialiser has
  // panicked, every access panics.
  T& force() {
    if (HESK_UNLIKELY(!cell_.once_.is_completed())) initialize();
    return cell_.value_;
  }
  T& operator*() { return force(); }
  T* operator->() { return &force(); }

 private:
  HESK_NOINLINE void initialize() {
    cell_.once_.call_once_force([this](OnceState& state) {
      if (state.is_poisoned()) panic_poisoned();
      F f = std::move(cell_.init_);
      cell_.init_.~F();
      std::construct_at(&cell_.value_, std::move(f)());
    });
  }

  detail::Cell<T, F> cell_;
};

}  // namespace hesk::sync::lazy_lock

namespace hesk::sync {
using lazy_lock::LazyLock;
}  // namespace hesk::sync
