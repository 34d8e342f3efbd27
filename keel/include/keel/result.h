// keel::Result<T, E>: success value or error value; errors are values all the way up.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/base.h"
#include "keel/option.h"
#include "keel/panic/location.h"

namespace keel {

// Wrappers that convert to any Result with a matching side: `return Err(e);`, `return Ok(v);`.
template <class E>
struct ErrValue {
  E value;
};
template <class T>
struct OkValue {
  T value;
};
template <class E>
constexpr ErrValue<std::decay_t<E>> Err(E&& e) {
  return {std::forward<E>(e)};
}
template <class T>
constexpr OkValue<std::decay_t<T>> Ok(T&& v) {
  return {std::forward<T>(v)};
}
constexpr OkValue<Unit> Ok() { return {Unit{}}; }

namespace result::detail {
// Defined by the formatting front end (keel/fmt/format.h): panics with the result-unwrap
// message, which shows the error's Debug form.
template <class E>
[[noreturn]] void unwrap_failed(Str msg, const E& error, const panic::Location& loc);
}  // namespace result::detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U>
    requires std::is_constructible_v<T, U&&>
  constexpr Result(OkValue<U>&& ok) : tag_(0) { std::construct_at(&ok_, std::move(ok.value)); }
  template <class U>
    requires std::is_constructible_v<E, U&&>
  constexpr Result(ErrValue<U>&& err) : tag_(1) { std::construct_at(&err_, std::move(err.value)); }
  constexpr Result(const Result& o) : tag_(o.tag_) {
    if (tag_ == 0) std::construct_at(&ok_, o.ok_);
    else std::construct_at(&err_, o.err_);
  }
  constexpr Result(Result&& o) noexcept : tag_(o.tag_) {
    if (tag_ == 0) std::construct_at(&ok_, std::move(o.ok_));
    else std::construct_at(&err_, std::move(o.err_));
  }
  constexpr Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      destroy();
      tag_ = o.tag_;
      if (tag_ == 0) std::construct_at(&ok_, std::move(o.ok_));
      else std::construct_at(&err_, std::move(o.err_));
    }
    return *this;
  }
  constexpr Result& operator=(const Result& o) {
    if (this != &o) {
      destroy();
      tag_ = o.tag_;
      if (tag_ == 0) std::construct_at(&ok_, o.ok_);
      else std::construct_at(&err_, o.err_);
    }
    return *this;
  }
  // Values whose destructors may panic (unwind) keep that ability inside a Result.
  constexpr ~Result() noexcept(std::is_nothrow_destructible_v<T> && std::is_nothrow_destructible_v<E>) { destroy(); }

  constexpr bool is_ok() const { return tag_ == 0; }
  constexpr bool is_err() const { return tag_ != 0; }

  // Unchecked access, after is_ok() / is_err().
  constexpr T& value() { return ok_; }
  constexpr const T& value() const { return ok_; }
  constexpr E& error() { return err_; }
  constexpr const E& error() const { return err_; }

  constexpr Option<T> ok() && { return is_ok() ? Option<T>(std::move(ok_)) : Option<T>(); }
  constexpr Option<E> err() && { return is_err() ? Option<E>(std::move(err_)) : Option<E>(); }

  constexpr T unwrap(panic::Caller loc = HESK_CALLER) && {
    if (is_err()) result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", err_, loc);
    return std::move(ok_);
  }
  constexpr T expect(Str msg, panic::Caller loc = HESK_CALLER) && {
    if (is_err()) result::detail::unwrap_failed(msg, err_, loc);
    return std::move(ok_);
  }
  constexpr E unwrap_err(panic::Caller loc = HESK_CALLER) && {
    if (is_ok()) result::detail::unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", ok_, loc);
    return std::move(err_);
  }
  constexpr T unwrap_or(T fallback) && { return is_ok() ? std::move(ok_) : std::move(fallback); }

 private:
  constexpr void destroy() {
    if (tag_ == 0) ok_.~T();
    else err_.~E();
  }
  // Machine word discriminant (0 success, 1 failure) followed by the payload: the two-word
  // result form shared with compiled callers for word-sized values.
  uintptr_t tag_;
  union {
    T ok_;
    E err_;
  };
};

}  // namespace keel

// Propagates an error: evaluates to the success value, or returns the error from the
// enclosing function (whose Result must accept the error type).
#define HESK_TRY(expr)                                                   \
  __extension__({                                                                     \
    auto hesk_try_result_ = (expr);                                      \
    if (hesk_try_result_.is_err())                                       \
      return ::keel::Err(std::move(hesk_try_result_.error()));           \
    std::move(hesk_try_result_.value());                                 \
  })

// The definition of result::detail::unwrap_failed and the Debug trait it needs.
#include "keel/fmt/traits.h"
