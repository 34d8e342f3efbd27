// hesk::sync::OnceLock<T>: a cell written at most once, safely from many threads.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "hesk/sync/once.h"
#include "keel/result.h"

namespace hesk::sync::once_lock {

namespace detail {
// The gate and the value, empty until the gate completes (a constant initialiser needs an
// active member). A written value is destroyed with the cell; a trivially destructible value
// keeps the cell trivially destructible. Two specialisations rather than a constrained
// destructor, which clang 14 does not select.
struct Empty {};
template <class T, bool = std::is_trivially_destructible_v<T>>
struct Storage {
  constexpr Storage() : empty() {}
  Once once;
  union {
    Empty empty;
    T value;
  };
};
template <class T>
struct Storage<T, false> {
  constexpr Storage() : empty() {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() noexcept(std::is_nothrow_destructible_v<T>) {
    if (once.is_completed()) value.~T();
  }
  Once once;
  union {
    Empty empty;
    T value;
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
  T* get() { return s_.once.is_completed() ? &s_.value : nullptr; }
  const T* get() const { return s_.once.is_completed() ? &s_.value : nullptr; }

  // The value, computed by `f()` if the cell is empty. Only one caller runs its initialiser;
  // the others wait for it. If `f` panics, the cell stays empty and the next caller tries.
  template <class F>
  T& get_or_init(F&& f) {
    if (HESK_LIKELY(s_.once.is_completed())) return s_.value;
    s_.once.call_once_force([&](OnceState&) { std::construct_at(&s_.value, std::forward<F>(f)()); });
    return s_.value;
  }

  // As get_or_init with an initialiser that returns a result: its error is handed back and
  // leaves the cell empty (the next caller runs a fresh initialiser).
  template <class F, class R = std::invoke_result_t<F&&>, class E = typename R::error_type>
  keel::Result<T*, E> get_or_try_init(F&& f) {
    if (HESK_LIKELY(s_.once.is_completed())) return keel::Ok(&s_.value);
    keel::Option<E> error;
    s_.once.call_once_force([&](OnceState& state) {
      R r = std::forward<F>(f)();
      if (r.is_ok()) {
        std::construct_at(&s_.value, std::move(r.value()));
      } else {
        error = std::move(r.error());
        state.poison();
      }
    });
    if (error.is_some()) return keel::Err(std::move(*error));
    return keel::Ok(&s_.value);
  }

  // Stores `value` if the cell is empty; otherwise hands it back as the error.
  keel::Result<keel::Unit, T> set(T value) {
    keel::Option<T> slot(std::move(value));
    (void)get_or_init([&] { return std::move(*slot.take()); });
    if (slot.is_some()) return keel::Err(std::move(*slot));
    return keel::Ok();
  }

  bool is_initialized() const { return s_.once.is_completed(); }

 private:
  detail::Storage<T> s_;
};

}  // namespace hesk::sync::once_lock

namespace hesk::sync {
using once_lock::OnceLock;
}  // namespace hesk::sync
