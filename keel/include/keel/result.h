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

namespace result {
// Error types whose value is one machine word that is never 0 (the packed I/O error): a Result
// of such an error and no value (Unit) is that word alone, 0 for success, as compiled callers
// expect. The error type must be standard-layout with the word as its first member.
template <class E>
struct NonZeroWordError : std::false_type {};
}  // namespace result

namespace result::detail {

// The two-word form: a machine word discriminant (0 success, 1 failure) followed by the
// payload, the result form shared with compiled callers for word-sized values.
template <class T, class E, bool = std::is_same_v<T, Unit> && NonZeroWordError<E>::value>
struct Storage {
  uintptr_t tag_;
  union {
    T ok_;
    E err_;
  };
  constexpr Storage() : tag_(0) {}
  constexpr ~Storage() {}
  constexpr bool ok() const { return tag_ == 0; }
  constexpr T& value() { return ok_; }
  constexpr const T& value() const { return ok_; }
  constexpr E& error() { return err_; }
  constexpr const E& error() const { return err_; }
  template <class... A>
  constexpr void make_ok(A&&... a) {
    tag_ = 0;
    std::construct_at(&ok_, std::forward<A>(a)...);
  }
  template <class... A>
  constexpr void make_err(A&&... a) {
    tag_ = 1;
    std::construct_at(&err_, std::forward<A>(a)...);
  }
  constexpr void destroy() {
    if (tag_ == 0) ok_.~T();
    else err_.~E();
  }
};

// The one-word form: the error's own word, or 0 for success.
template <class E>
struct Storage<Unit, E, true> {
  static_assert(sizeof(E) == sizeof(uintptr_t) && std::is_standard_layout_v<E>);
  struct Word {
    uintptr_t word;
  };
  [[no_unique_address]] Unit unit_;
  union {
    Word w_;  // shares its first member with E, so the word can be read either way
    E err_;
  };
  constexpr Storage() : w_{0} {}
  constexpr ~Storage() {}
  constexpr bool ok() const { return w_.word == 0; }
  constexpr Unit& value() { return unit_; }
  constexpr const Unit& value() const { return unit_; }
  constexpr E& error() { return err_; }
  constexpr const E& error() const { return err_; }
  template <class... A>
  constexpr void make_ok(A&&...) {
    std::construct_at(&w_, Word{0});
  }
  template <class... A>
  constexpr void make_err(A&&... a) {
    std::construct_at(&err_, std::forward<A>(a)...);
  }
  constexpr void destroy() {
    if (!ok()) err_.~E();
  }
};

}  // namespace result::detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U>
    requires std::is_constructible_v<T, U&&>
  constexpr Result(OkValue<U>&& ok) {
    s_.make_ok(std::move(ok.value));
  }
  template <class U>
    requires std::is_constructible_v<E, U&&>
  constexpr Result(ErrValue<U>&& err) {
    s_.make_err(std::move(err.value));
  }
  constexpr Result(const Result& o) { copy_from(o); }
  constexpr Result(Result&& o) noexcept { move_from(o); }
  constexpr Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      s_.destroy();
      move_from(o);
    }
    return *this;
  }
  constexpr Result& operator=(const Result& o) {
    if (this != &o) {
      s_.destroy();
      copy_from(o);
    }
    return *this;
  }
  // Values whose destructors may panic (unwind) keep that ability inside a Result.
  constexpr ~Result() noexcept(std::is_nothrow_destructible_v<T> && std::is_nothrow_destructible_v<E>) { s_.destroy(); }

  constexpr bool is_ok() const { return s_.ok(); }
  constexpr bool is_err() const { return !s_.ok(); }

  // Unchecked access, after is_ok() / is_err().
  constexpr T& value() { return s_.value(); }
  constexpr const T& value() const { return s_.value(); }
  constexpr E& error() { return s_.error(); }
  constexpr const E& error() const { return s_.error(); }

  constexpr Option<T> ok() && { return is_ok() ? Option<T>(std::move(value())) : Option<T>(); }
  constexpr Option<E> err() && { return is_err() ? Option<E>(std::move(error())) : Option<E>(); }

  constexpr T unwrap(panic::Caller loc = HESK_CALLER) && {
    if (is_err()) result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", error(), loc);
    return std::move(value());
  }
  constexpr T expect(Str msg, panic::Caller loc = HESK_CALLER) && {
    if (is_err()) result::detail::unwrap_failed(msg, error(), loc);
    return std::move(value());
  }
  constexpr E unwrap_err(panic::Caller loc = HESK_CALLER) && {
    if (is_ok()) result::detail::unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", value(), loc);
    return std::move(error());
  }
  constexpr T unwrap_or(T fallback) && { return is_ok() ? std::move(value()) : std::move(fallback); }

 private:
  constexpr void copy_from(const Result& o) {
    if (o.is_ok()) s_.make_ok(o.value());
    else s_.make_err(o.error());
  }
  constexpr void move_from(Result& o) {
    if (o.is_ok()) s_.make_ok(std::move(o.value()));
    else s_.make_err(std::move(o.error()));
  }
  result::detail::Storage<T, E> s_;
};

}  // namespace keel

// Error propagation. The portable statement forms need no compiler extension:
//   HESK_TRY_STMT(expr);          returns the error from the enclosing function, or drops the value
//   HESK_TRY_LET(usize n, expr);  declares `n` from the success value, or returns the error
// (the enclosing function's Result must accept the error type). HESK_TRY(expr) is the same as
// an expression that evaluates to the success value; it needs the statement-expression
// extension (GCC, Clang) and is not used by the library's headers.
#define HESK_TRY_STMT(expr)                                             \
  do {                                                                  \
    if (auto hesk_try_result_ = (expr); hesk_try_result_.is_err())      \
      return ::keel::Err(std::move(hesk_try_result_.error()));          \
  } while (0)
#define HESK_TRY_JOIN_(a, b) a##b
#define HESK_TRY_NAME_(line) HESK_TRY_JOIN_(hesk_try_result_, line)
#define HESK_TRY_LET(decl, expr)                                        \
  auto HESK_TRY_NAME_(__LINE__) = (expr);                               \
  if (HESK_TRY_NAME_(__LINE__).is_err())                                \
    return ::keel::Err(std::move(HESK_TRY_NAME_(__LINE__).error()));    \
  decl = std::move(HESK_TRY_NAME_(__LINE__).value())
#if defined(__GNUC__)
#define HESK_TRY(expr)                                                   \
  __extension__({                                                                     \
    auto hesk_try_result_ = (expr);                                      \
    if (hesk_try_result_.is_err())                                       \
      return ::keel::Err(std::move(hesk_try_result_.error()));           \
    std::move(hesk_try_result_.value());                                 \
  })
#endif

// The definition of result::detail::unwrap_failed and the Debug trait it needs.
#include "keel/fmt/traits.h"
