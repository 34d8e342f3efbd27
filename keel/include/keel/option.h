// keel::Option<T>: an optional value with the runtime's unwrap/expect failure messages.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "keel/base.h"
#include "keel/construct.h"
#include "keel/panic/location.h"
#include "keel/panic/operator_site.h"

namespace keel {

namespace option {
// Neither function returns, so the accessors below test some_ and then read value_ with no else
// branch.
[[noreturn]] HESK_EXPORT void unwrap_failed(const panic::Location& loc);
[[noreturn]] HESK_EXPORT void expect_failed(Str msg, const panic::Location& loc);
namespace detail {
// `*` or `->` on None: unwrap_failed at the operator's call site (keel/panic/operator_site.h).
[[noreturn]] HESK_COLD inline void deref_failed(const void* operator_return, const panic::Location& here) {
  unwrap_failed(panic::detail::operator_call_site(HESK_OWN_RETURN_ADDRESS(), operator_return, here));
}
}  // namespace detail
}  // namespace option

// There is no default constructor and the int one is explicit, so neither `{}` nor a plain 0
// converts to the None tag by accident.
struct NoneT {
  explicit constexpr NoneT(int) {}
};
inline constexpr NoneT None{0};

template <class T>
class Option {
 public:
  constexpr Option() : some_(false) {}
  constexpr Option(NoneT) : some_(false) {}
  constexpr Option(const T& v) : some_(true) { std::construct_at(&value_, v); }
  constexpr Option(T&& v) : some_(true) { std::construct_at(&value_, std::move(v)); }
  constexpr Option(const Option& o) : some_(o.some_) {
    if (some_) std::construct_at(&value_, o.value_);
  }
  constexpr Option(Option&& o) noexcept : some_(o.some_) {
    if (some_) std::construct_at(&value_, std::move(o.value_));
  }
  constexpr Option& operator=(const Option& o) {
    if (this != &o) {
      reset();
      if (o.some_) { std::construct_at(&value_, o.value_); some_ = true; }
    }
    return *this;
  }
  constexpr Option& operator=(Option&& o) noexcept {
    if (this != &o) {
      reset();
      if (o.some_) { std::construct_at(&value_, std::move(o.value_)); some_ = true; }
    }
    return *this;
  }
  // A value whose destructor may panic (unwind) keeps that ability inside an Option.
  constexpr ~Option() noexcept(keel::NOTHROW_DROP<T>) { reset(); }

  constexpr bool is_some() const { return some_; }
  constexpr bool is_none() const { return !some_; }
  // Reports presence, not the value: Option<bool>(false) converts to true.
  explicit constexpr operator bool() const { return some_; }

  // Checked access: None panics with the unwrap message. An operator cannot receive the
  // caller's location: `*` and `->` find it from the debug information (deref_failed above);
  // value() receives it.
  constexpr T& operator*() & {
    if (HESK_UNLIKELY(!some_)) option::detail::deref_failed(__builtin_return_address(0), HESK_CALLER);
    return value_;
  }
  constexpr const T& operator*() const& {
    if (HESK_UNLIKELY(!some_)) option::detail::deref_failed(__builtin_return_address(0), HESK_CALLER);
    return value_;
  }
  // Returns a reference into the expiring Option, so the result must be used or moved before that
  // Option dies. The rvalue unwrap() returns a T by value instead.
  constexpr T&& operator*() && {
    if (HESK_UNLIKELY(!some_)) option::detail::deref_failed(__builtin_return_address(0), HESK_CALLER);
    return std::move(value_);
  }
  constexpr T* operator->() {
    if (HESK_UNLIKELY(!some_)) option::detail::deref_failed(__builtin_return_address(0), HESK_CALLER);
    return &value_;
  }
  constexpr const T* operator->() const {
    if (HESK_UNLIKELY(!some_)) option::detail::deref_failed(__builtin_return_address(0), HESK_CALLER);
    return &value_;
  }
  constexpr T& value(panic::Caller loc = HESK_CALLER) & {
    if (HESK_UNLIKELY(!some_)) option::unwrap_failed(loc);
    return value_;
  }
  constexpr const T& value(panic::Caller loc = HESK_CALLER) const& {
    if (HESK_UNLIKELY(!some_)) option::unwrap_failed(loc);
    return value_;
  }
  constexpr T&& value(panic::Caller loc = HESK_CALLER) && {
    if (HESK_UNLIKELY(!some_)) option::unwrap_failed(loc);
    return std::move(value_);
  }
  // Access without a check, for code that has tested is_some().
  constexpr T& unwrap_unchecked() { return value_; }
  constexpr const T& unwrap_unchecked() const { return value_; }

  constexpr T& unwrap(panic::Caller loc = HESK_CALLER) & {
    if (!some_) option::unwrap_failed(loc);
    return value_;
  }
  constexpr const T& unwrap(panic::Caller loc = HESK_CALLER) const& {
    if (!some_) option::unwrap_failed(loc);
    return value_;
  }
  constexpr T unwrap(panic::Caller loc = HESK_CALLER) && {
    if (!some_) option::unwrap_failed(loc);
    return std::move(value_);
  }
  // Called on a named option, expect() picks the const& overload below and yields a reference;
  // only an rvalue moves the value out.
  constexpr T expect(Str msg, panic::Caller loc = HESK_CALLER) && {
    if (!some_) option::expect_failed(msg, loc);
    return std::move(value_);
  }
  constexpr const T& expect(Str msg, panic::Caller loc = HESK_CALLER) const& {
    if (!some_) option::expect_failed(msg, loc);
    return value_;
  }
  // The fallback is built even when a value is present; unwrap_or_else calls its function only for
  // None. This overload copies the value, so T must be copyable.
  constexpr T unwrap_or(T fallback) const& { return some_ ? value_ : fallback; }
  constexpr T unwrap_or(T fallback) && { return some_ ? std::move(value_) : std::move(fallback); }

  // Combinators; each consumes the option (std::move(o).map(...) for a named one).
  template <class F>
  constexpr T unwrap_or_else(F&& f) && {
    if (some_) return std::move(value_);
    return std::forward<F>(f)();
  }
  // Some(f(value)), or None.
  template <class F>
  constexpr auto map(F&& f) && -> Option<std::remove_cvref_t<std::invoke_result_t<F, T&&>>> {
    // References are stripped from the result type, so an f that returns U& gives an Option<U>
    // holding its own copy.
    if (some_) return Option<std::remove_cvref_t<std::invoke_result_t<F, T&&>>>(std::forward<F>(f)(std::move(value_)));
    return {};
  }
  // f(value), itself an Option, or None.
  template <class F>
  constexpr auto and_then(F&& f) && -> std::remove_cvref_t<std::invoke_result_t<F, T&&>> {
    if (some_) return std::forward<F>(f)(std::move(value_));
    // The empty result is the default of f's return type, which is None when f returns an Option.
    return {};
  }
  // The value, or f()'s option.
  template <class F>
  constexpr Option or_else(F&& f) && {
    if (some_) return std::move(*this);
    return std::forward<F>(f)();
  }
  // Ok(value), or Err(error) (Err(f()) for ok_or_else); defined with Result (keel/result.h).
  template <class E>
  constexpr auto ok_or(E&& error) &&;
  // The return types of ok_or and ok_or_else are deduced from their bodies, so callers need
  // keel/result.h included.
  template <class F>
  constexpr auto ok_or_else(F&& f) &&;

  // Moves the value out, leaving None.
  constexpr Option take() {
    Option out(std::move(*this));
    // Needed because the move above leaves some_ set; this destroys the moved-from value and
    // clears the flag.
    reset();
    return out;
  }
  template <class... A>
  constexpr T& emplace(A&&... args) {
    // The old value is destroyed before the new one is built, so args must not refer into it. If
    // the constructor throws, the option stays None.
    reset();
    std::construct_at(&value_, std::forward<A>(args)...);
    some_ = true;
    return value_;
  }
  // Does nothing on None, so repeated calls are harmless.
  constexpr void reset() {
    if (some_) {
      value_.~T();
      some_ = false;
    }
  }

  friend constexpr bool operator==(const Option& a, const Option& b) {
    if (a.some_ != b.some_) return false;
    // The flags are equal here. Two Nones match without reading value_; two Somes compare their
    // values, so Some(0) differs from None.
    return !a.some_ || a.value_ == b.value_;
  }
  friend constexpr bool operator==(const Option& a, NoneT) { return !a.some_; }
  using value_type = T;

 private:
  // The anonymous union keeps T from being constructed or destroyed automatically, so None needs
  // no T and T needs no default constructor.
  union {
    T value_;
  };
  // True while value_ holds a constructed T, moved-from ones included.
  bool some_;
};

// Decay drops references and const and turns arrays into pointers: Some("abc") is an Option<const
// char*>.
template <class T>
constexpr Option<std::decay_t<T>> Some(T&& v) {
  return Option<std::decay_t<T>>(std::forward<T>(v));
}

}  // namespace keel
