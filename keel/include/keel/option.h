// keel::Option<T>: an optional value with the runtime's unwrap/expect failure messages.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/base.h"
#include "keel/panic/location.h"

namespace keel {

namespace option {
[[noreturn]] HESK_EXPORT void unwrap_failed(const panic::Location& loc);
[[noreturn]] HESK_EXPORT void expect_failed(Str msg, const panic::Location& loc);
}  // namespace option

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
  constexpr ~Option() noexcept(std::is_nothrow_destructible_v<T>) { reset(); }

  constexpr bool is_some() const { return some_; }
  constexpr bool is_none() const { return !some_; }
  explicit constexpr operator bool() const { return some_; }

  // Access without a check, for code that has tested is_some().
  constexpr T& operator*() { return value_; }
  constexpr const T& operator*() const { return value_; }
  constexpr T* operator->() { return &value_; }
  constexpr const T* operator->() const { return &value_; }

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
  constexpr T expect(Str msg, panic::Caller loc = HESK_CALLER) && {
    if (!some_) option::expect_failed(msg, loc);
    return std::move(value_);
  }
  constexpr const T& expect(Str msg, panic::Caller loc = HESK_CALLER) const& {
    if (!some_) option::expect_failed(msg, loc);
    return value_;
  }
  constexpr T unwrap_or(T fallback) const& { return some_ ? value_ : fallback; }

  // Moves the value out, leaving None.
  constexpr Option take() {
    Option out(std::move(*this));
    reset();
    return out;
  }
  template <class... A>
  constexpr T& emplace(A&&... args) {
    reset();
    std::construct_at(&value_, std::forward<A>(args)...);
    some_ = true;
    return value_;
  }
  constexpr void reset() {
    if (some_) {
      value_.~T();
      some_ = false;
    }
  }

  friend constexpr bool operator==(const Option& a, const Option& b) {
    if (a.some_ != b.some_) return false;
    return !a.some_ || a.value_ == b.value_;
  }
  friend constexpr bool operator==(const Option& a, NoneT) { return !a.some_; }

 private:
  union {
    T value_;
  };
  bool some_;
};

template <class T>
constexpr Option<std::decay_t<T>> Some(T&& v) {
  return Option<std::decay_t<T>>(std::forward<T>(v));
}

}  // namespace keel
