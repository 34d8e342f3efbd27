// keel::Result<T, E>: success value or error value; errors are values all the way up.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/base.h"
#include "keel/construct.h"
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
// The same for the checked accessors: the other side's Debug form when it has one, else the
// message alone.
template <class E>
[[noreturn]] void access_failed(Str msg, const E& other, const panic::Location& loc);
template <class>
inline constexpr bool ALWAYS_FALSE = false;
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
    requires(__is_constructible(T, U&&))
  constexpr Result(OkValue<U>&& ok) {
    s_.make_ok(std::move(ok.value));
  }
  template <class U>
    requires(__is_constructible(E, U&&))
  constexpr Result(ErrValue<U>&& err) {
    s_.make_err(std::move(err.value));
  }
  constexpr Result(const Result& o)
    requires(__is_constructible(T, const T&) && __is_constructible(E, const E&))
  {
    copy_from(o);
  }
  constexpr Result(Result&& o) noexcept { move_from(o); }
  constexpr Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      s_.destroy();
      move_from(o);
    }
    return *this;
  }
  constexpr Result& operator=(const Result& o)
    requires(__is_constructible(T, const T&) && __is_constructible(E, const E&))
  {
    if (this != &o) {
      s_.destroy();
      copy_from(o);
    }
    return *this;
  }
  // Values whose destructors may panic (unwind) keep that ability inside a Result.
  constexpr ~Result() noexcept(keel::NOTHROW_DROP<T> && keel::NOTHROW_DROP<E>) { s_.destroy(); }

  constexpr bool is_ok() const { return s_.ok(); }
  constexpr bool is_err() const { return !s_.ok(); }

  explicit constexpr operator bool() const { return s_.ok(); }

  // Checked access: the success value (or the error) by reference; the other side panics at
  // the caller's location with the unwrap message.
  constexpr T& value(panic::Caller loc = HESK_CALLER) & {
    if (HESK_UNLIKELY(!s_.ok())) value_failed(loc);
    return s_.value();
  }
  constexpr const T& value(panic::Caller loc = HESK_CALLER) const& {
    if (HESK_UNLIKELY(!s_.ok())) value_failed(loc);
    return s_.value();
  }
  constexpr T&& value(panic::Caller loc = HESK_CALLER) && {
    if (HESK_UNLIKELY(!s_.ok())) value_failed(loc);
    return std::move(s_.value());
  }
  constexpr E& error(panic::Caller loc = HESK_CALLER) & {
    if (HESK_UNLIKELY(s_.ok())) error_failed(loc);
    return s_.error();
  }
  constexpr const E& error(panic::Caller loc = HESK_CALLER) const& {
    if (HESK_UNLIKELY(s_.ok())) error_failed(loc);
    return s_.error();
  }
  constexpr E&& error(panic::Caller loc = HESK_CALLER) && {
    if (HESK_UNLIKELY(s_.ok())) error_failed(loc);
    return std::move(s_.error());
  }
  // Unchecked access, after is_ok() / is_err().
  constexpr T& unwrap_unchecked() { return s_.value(); }
  constexpr const T& unwrap_unchecked() const { return s_.value(); }
  constexpr E& unwrap_err_unchecked() { return s_.error(); }
  constexpr const E& unwrap_err_unchecked() const { return s_.error(); }

  constexpr Option<T> ok() && { return is_ok() ? Option<T>(std::move(s_.value())) : Option<T>(); }
  constexpr Option<E> err() && { return is_err() ? Option<E>(std::move(s_.error())) : Option<E>(); }

  constexpr T unwrap(panic::Caller loc = HESK_CALLER) && {
    if (is_err()) result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", s_.error(), loc);
    return std::move(s_.value());
  }
  constexpr T expect(Str msg, panic::Caller loc = HESK_CALLER) && {
    if (is_err()) result::detail::unwrap_failed(msg, s_.error(), loc);
    return std::move(s_.value());
  }
  constexpr E unwrap_err(panic::Caller loc = HESK_CALLER) && {
    if (is_ok()) result::detail::unwrap_failed("called `Result::unwrap_err()` on an `Ok` value", s_.value(), loc);
    return std::move(s_.error());
  }
  constexpr T unwrap_or(T fallback) && { return is_ok() ? std::move(s_.value()) : std::move(fallback); }

  // The consuming forms on a named result: a compile error that says what to write.
  template <class D = void>
  T unwrap(panic::Caller = HESK_CALLER) const& {
    static_assert(result::detail::ALWAYS_FALSE<D>,
                  "unwrap() consumes the Result: call std::move(r).unwrap(), or borrow with r.value()");
    __builtin_unreachable();
  }
  template <class D = void>
  T expect(Str, panic::Caller = HESK_CALLER) const& {
    static_assert(result::detail::ALWAYS_FALSE<D>,
                  "expect() consumes the Result: call std::move(r).expect(...), or borrow with r.value()");
    __builtin_unreachable();
  }
  template <class D = void>
  E unwrap_err(panic::Caller = HESK_CALLER) const& {
    static_assert(result::detail::ALWAYS_FALSE<D>,
                  "unwrap_err() consumes the Result: call std::move(r).unwrap_err(), or borrow with r.error()");
    __builtin_unreachable();
  }

  // Combinators, as std::expected has them. Each consumes the result (call on an rvalue:
  // std::move(r).map(...)); `f` receives the value or the error by value.
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    if (is_ok()) return std::move(s_.value());
    return std::forward<F>(f)(std::move(s_.error()));
  }
  // Ok(f(value)), or the error unchanged.
  template <class F>
  constexpr auto map(F&& f) && -> Result<std::remove_cvref_t<std::invoke_result_t<F, T&&>>, E> {
    if (is_ok()) return OkValue<std::remove_cvref_t<std::invoke_result_t<F, T&&>>>{std::forward<F>(f)(std::move(s_.value()))};
    return ErrValue<E>{std::move(s_.error())};
  }
  // Err(f(error)), or the value unchanged.
  template <class F>
  constexpr auto map_err(F&& f) && -> Result<T, std::remove_cvref_t<std::invoke_result_t<F, E&&>>> {
    if (is_ok()) return OkValue<T>{std::move(s_.value())};
    return ErrValue<std::remove_cvref_t<std::invoke_result_t<F, E&&>>>{std::forward<F>(f)(std::move(s_.error()))};
  }
  // f(value), a Result with the same error type, or the error unchanged.
  template <class F>
  constexpr auto and_then(F&& f) && -> std::remove_cvref_t<std::invoke_result_t<F, T&&>> {
    using R = std::remove_cvref_t<std::invoke_result_t<F, T&&>>;
    static_assert(std::is_same_v<typename R::error_type, E>,
                  "and_then: the function must return a Result with the same error type");
    if (is_ok()) return std::forward<F>(f)(std::move(s_.value()));
    return ErrValue<E>{std::move(s_.error())};
  }
  // f(error), a Result with the same value type, or the value unchanged.
  template <class F>
  constexpr auto or_else(F&& f) && -> std::remove_cvref_t<std::invoke_result_t<F, E&&>> {
    using R = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    static_assert(std::is_same_v<typename R::value_type, T>,
                  "or_else: the function must return a Result with the same value type");
    if (is_ok()) return OkValue<T>{std::move(s_.value())};
    return std::forward<F>(f)(std::move(s_.error()));
  }

 private:
  [[noreturn]] HESK_COLD void value_failed(panic::Caller loc) const {
    result::detail::access_failed("called `Result::unwrap()` on an `Err` value", s_.error(), loc);
  }
  [[noreturn]] HESK_COLD void error_failed(panic::Caller loc) const {
    result::detail::access_failed("called `Result::unwrap_err()` on an `Ok` value", s_.value(), loc);
  }
  constexpr void copy_from(const Result& o) {
    if (o.is_ok()) s_.make_ok(o.s_.value());
    else s_.make_err(o.s_.error());
  }
  constexpr void move_from(Result& o) {
    if (o.is_ok()) s_.make_ok(std::move(o.s_.value()));
    else s_.make_err(std::move(o.s_.error()));
  }
  result::detail::Storage<T, E> s_;
};

template <class T>
template <class E>
constexpr auto Option<T>::ok_or(E&& error) && {
  using R = Result<T, std::decay_t<E>>;
  if (is_some()) return R(Ok(std::move(unwrap_unchecked())));
  return R(Err(std::forward<E>(error)));
}
template <class T>
template <class F>
constexpr auto Option<T>::ok_or_else(F&& f) && {
  using R = Result<T, std::remove_cvref_t<std::invoke_result_t<F>>>;
  if (is_some()) return R(Ok(std::move(unwrap_unchecked())));
  return R(Err(std::forward<F>(f)()));
}

}  // namespace keel

// Error propagation. The portable statement forms need no compiler extension:
//   HESK_TRY_STMT(expr);          returns the error from the enclosing function, or drops the value
//   HESK_TRY_LET(usize n, expr);  declares `n` from the success value, or returns the error
// (the enclosing function's Result must accept the error type). HESK_TRY(expr) is the same as
// an expression that evaluates to the success value; it needs the statement-expression
// extension (GCC, Clang) and is not used by the library's headers.
namespace keel::result::detail {
// The operand of the macros below, taken over: a named result whose value cannot be copied
// must be handed over with std::move (a copyable one is copied).
template <class R>
constexpr std::remove_cvref_t<R> try_operand(R&& r) {
  if constexpr (std::is_lvalue_reference_v<R> && !std::is_copy_constructible_v<std::remove_cvref_t<R>>) {
    static_assert(ALWAYS_FALSE<R>,
                  "HESK_TRY_LET/HESK_TRY_STMT/HESK_TRY take the Result over, and this one cannot be copied: "
                  "pass an rvalue: std::move(...)");
    __builtin_unreachable();
  } else {
    return static_cast<R&&>(r);
  }
}
}  // namespace keel::result::detail

#define HESK_TRY_STMT(expr)                                             \
  do {                                                                  \
    if (auto hesk_try_result_ = ::keel::result::detail::try_operand(expr); hesk_try_result_.is_err()) \
      return ::keel::Err(std::move(hesk_try_result_.unwrap_err_unchecked())); \
  } while (0)
#define HESK_TRY_JOIN_(a, b) a##b
#define HESK_TRY_NAME_(line) HESK_TRY_JOIN_(hesk_try_result_, line)
#define HESK_TRY_LET(decl, expr)                                        \
  auto HESK_TRY_NAME_(__LINE__) = ::keel::result::detail::try_operand(expr); \
  if (HESK_TRY_NAME_(__LINE__).is_err())                                \
    return ::keel::Err(std::move(HESK_TRY_NAME_(__LINE__).unwrap_err_unchecked())); \
  decl = std::move(HESK_TRY_NAME_(__LINE__).unwrap_unchecked())
#if defined(__GNUC__)
#define HESK_TRY(expr)                                                   \
  __extension__({                                                                     \
    auto hesk_try_result_ = ::keel::result::detail::try_operand(expr);  \
    if (hesk_try_result_.is_err())                                       \
      return ::keel::Err(std::move(hesk_try_result_.unwrap_err_unchecked())); \
    auto&& hesk_try_value_ = hesk_try_result_.unwrap_unchecked();        \
    /* not std::move: clang reports a discarded nodiscard call when the  \
       value of a HESK_TRY statement is not used */                      \
    static_cast<::std::remove_reference_t<decltype(hesk_try_value_)>&&>(hesk_try_value_); \
  })
#endif

// The definition of result::detail::unwrap_failed and the Debug trait it needs.
#include "keel/fmt/traits.h"
