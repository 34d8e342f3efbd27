// hesk::sync::OnceLock<T>: a cell written at most once, safely from many threads.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/sync/once.h"
#include "keel/construct.h"
#include "keel/result.h"

namespace hesk::sync::once_lock {

namespace detail {

struct Empty {};

// The gate and the value, with a destructor that is trivial when T's is. Chosen by
// specialisation: clang 14 cannot pick between destructors constrained on T.
template <class T, bool = std::is_trivially_destructible_v<T>>
struct Cell {
  constexpr Cell() : empty_() {}
  Once once_;
  // Empty until the gate completes; a constant initialiser needs an active member.
  union {
    Empty empty_;
    T value_;
  };
};

template <class T>
struct Cell<T, false> {
  constexpr Cell() : empty_() {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  ~Cell() noexcept(keel::NOTHROW_DROP<T>) {
    if (once_.is_completed()) value_.~T();
  }
  Once once_;
  union {
    Empty empty_;
    T value_;
  };
};

}  // namespace detail

template <class T>
class OnceLock {
 public:
  constexpr OnceLock() = default;
  OnceLock(const OnceLock&) = delete;
  OnceLock& operator=(const OnceLock&) = delete;

  // The value, or null while the cell is empty.
  T* get() { return cell_.once_.is_completed() ? &cell_.value_ : nullptr; }
  const T* get() const { return cell_.once_.is_completed() ? &cell_.value_ : nullptr; }

  // The value, computed by `f()` if the cell is empty. Only one caller runs its initialiser;
  // the others wait for it. If `f` panics, the cell stays empty and the next caller tries.
  template <class F>
  T& get_or_init(F&& f) {
    if (HESK_LIKELY(cell_.once_.is_completed())) return cell_.value_;
    cell_.once_.call_once_force([&](OnceState&) { std::construct_at(&cell_.value_, std::forward<F>(f)()); });
    return cell_.value_;
  }

  // As get_or_init with an initialiser that returns a result: its error is handed back and
  // leaves the cell empty (the next caller runs a fresh initialiser).
  template <class F, class R = std::invoke_result_t<F&&>, class E = typename R::error_type>
  keel::Result<T*, E> get_or_try_init(F&& f) {
    if (HESK_LIKELY(cell_.once_.is_completed())) return keel::Ok(&cell_.value_);
    keel::Option<E> error;
    cell_.once_.call_once_force([&](OnceState& state) {
      R r = std::forward<F>(f)();
      if (r.is_ok()) {
        std::construct_at(&cell_.value_, std::move(r.value()));
      } else {
        error = std::move(r.error());
        state.poison();
      }
    });
    if (error.is_some()) return keel::Err(std::move(*error));
    return keel::Ok(&cell_.value_);
  }

  // Stores `value` if the cell is empty; otherwise hands it back as the error.
  keel::Result<keel::Unit, T> set(T value) {
    keel::Option<T> slot(std::move(value));
    (void)get_or_init([&] { return std::move(*slot.take()); });
    if (slot.is_some()) return keel::Err(std::move(*slot));
    return keel::Ok();
  }

  bool is_initialized() const { return cell_.once_.is_completed(); }

 private:
  detail::Cell<T> cell_;
};

}  // namespace hesk::sync::once_lock

namespace hesk::sync {
using once_lock::OnceLock;
}  // namespace hesk::sync
