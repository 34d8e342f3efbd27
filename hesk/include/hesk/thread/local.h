// hesk::thread::local: per-thread variables (LocalKey) and the error of a destroyed one.
//
//   HESK_THREAD_LOCAL(T, NAME, expr)        computed by `expr` at first use in each thread
//   HESK_THREAD_LOCAL_CONST(T, NAME, expr)  constant initial value `expr`
// declare a constexpr `LocalKey<T>` named NAME (prefix them with `static` or `inline` as
// needed); callers that see the declaration reach the value without a call. A value with a
// destructor is destroyed when its thread exits; accessing it during or after that fails.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/sys/thread_local/native.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/panic/location.h"
#include "keel/result.h"

namespace hesk::thread::local {

// The variable has been destroyed in this thread.
struct AccessError {
  // "already destroyed"
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // "AccessError"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
  constexpr bool operator==(const AccessError&) const = default;
};

// Panics with "cannot access a Thread Local Storage value during or after destruction:
// AccessError" at `loc`.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_access_error(const keel::panic::Location& loc);

template <class T>
class LocalKey {
 public:
  // Given an optional first value (taken out of it if the variable is initialised now),
  // returns this thread's value, or null once it has been destroyed.
  using Accessor = T* (*)(keel::Option<T>* init);

  constexpr explicit LocalKey(Accessor inner) : inner_(inner) {}

  // f(value), or AccessError if the variable has been destroyed in this thread.
  template <class F, class R = std::invoke_result_t<F&&, T&>>
  auto try_with(F&& f) const {
    using Out = std::conditional_t<std::is_void_v<R>, keel::Unit, R>;
    T* v = inner_(nullptr);
    if (!v) return keel::Result<Out, AccessError>(keel::Err(AccessError{}));
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)(*v);
      return keel::Result<Out, AccessError>(keel::Ok());
    } else {
      return keel::Result<Out, AccessError>(keel::Ok(std::forward<F>(f)(*v)));
    }
  }

  // f(value); panics at the caller's location if the variable has been destroyed.
  template <class F>
  decltype(auto) with(F&& f, keel::panic::Caller loc = HESK_CALLER) const {
    T* v = inner_(nullptr);
    if (HESK_UNLIKELY(!v)) panic_access_error(keel::panic::Location(loc));
    return std::forward<F>(f)(*v);
  }

  // Stores `value`: as the first value if the variable is not initialised yet (its default
  // initialiser then never runs), else in place of the current one.
  void set(T value, keel::panic::Caller loc = HESK_CALLER) const {
    keel::Option<T> init(std::move(value));
    T* v = inner_(&init);
    if (HESK_UNLIKELY(!v)) panic_access_error(keel::panic::Location(loc));
    if (init.is_some()) *v = std::move(*init);
  }

 private:
  Accessor inner_;
};

}  // namespace hesk::thread::local

namespace hesk::thread::local::detail {
// The plain shape: the value alone, constant-initialised, never destroyed.
template <class T>
struct PlainStorage {
  T value;
  template <class Make>
  constexpr explicit PlainStorage(Make make) : value(make()) {}
  template <class Make>
  T* get(Make) {
    return &value;
  }
};
// A constant initial value: plain without a destructor, eager with one.
template <class T>
using ConstStorage = std::conditional_t<std::is_trivially_destructible_v<T>, PlainStorage<T>,
                                        sys::thread_local_::native::eager::Storage<T>>;
}  // namespace hesk::thread::local::detail

namespace hesk::thread {
using local::AccessError;
using local::LocalKey;
}  // namespace hesk::thread

#define HESK_THREAD_LOCAL(T, name, ...)                                                            \
  constexpr ::hesk::thread::local::LocalKey<T> name {                                                      \
    [](::keel::Option<T>* hesk_init_) -> T* {                                                      \
      static constinit thread_local ::hesk::sys::thread_local_::native::lazy::Storage<T> storage_; \
      return storage_.get_or_init(hesk_init_, []() -> T { return __VA_ARGS__; });                 \
    }                                                                                              \
  }

#define HESK_THREAD_LOCAL_CONST(T, name, ...)                                                          \
  constexpr ::hesk::thread::local::LocalKey<T> name {                                                          \
    [](::keel::Option<T>*) -> T* {                                                                     \
      constexpr auto hesk_make_ = []() -> T { return __VA_ARGS__; };                                   \
      static constinit thread_local ::hesk::thread::local::detail::ConstStorage<T> storage_{hesk_make_}; \
      return storage_.get(hesk_make_);                                                                 \
    }                                                                                                  \
  }
