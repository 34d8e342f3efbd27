// hesk::sync::Once: the public one-time gate, and OnceState, what its callable receives.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/sys/sync/once/futex.h"
#include "keel/fmt/rt.h"

namespace hesk::sync::once {

using keel::u32;
namespace sys = hesk::sys::sync::once::futex;

class OnceState {
 public:
  constexpr OnceState(bool poisoned, u32 set_state_to) : set_state_to_(set_state_to), poisoned_(poisoned) {}

  // The gate was poisoned when this run began.
  bool is_poisoned() const { return poisoned_; }
  // Leaves the gate poisoned when the callable returns, without any panic.
  void poison() { set_state_to_ = sys::POISONED; }
  u32 set_state_to() const { return set_state_to_; }

  // "OnceState { poisoned: .. }"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  u32 set_state_to_;
  bool poisoned_;
};

class Once {
 public:
  constexpr Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  bool is_completed() const { return inner_.is_completed(); }

  // Runs `f()` once; panics at the caller's location if an earlier run poisoned the gate.
  template <class F>
  void call_once(F&& f, keel::panic::Caller loc = HESK_CALLER) {
    if (HESK_LIKELY(inner_.is_completed())) return;
    call_once_slow(std::forward<F>(f), keel::panic::Location(loc));
  }
  // The same, reporting a poisoned gate at `loc` (library code passes its own positions).
  template <class F>
  void call_once(F&& f, const keel::panic::Location& loc) {
    if (HESK_LIKELY(inner_.is_completed())) return;
    call_once_slow(std::forward<F>(f), loc);
  }
  // Runs `f(state)` once, also on a poisoned gate (`state.is_poisoned()` tells).
  template <class F>
  void call_once_force(F&& f, keel::panic::Caller loc = HESK_CALLER) {
    if (HESK_LIKELY(inner_.is_completed())) return;
    call_inner(true, f, keel::panic::Location(loc));
  }
  template <class F>
  void call_once_force(F&& f, const keel::panic::Location& loc) {
    if (HESK_LIKELY(inner_.is_completed())) return;
    call_inner(true, f, loc);
  }

  // Blocks until some thread completes the gate; panics if it is found poisoned.
  void wait() {
    if (!inner_.is_completed()) wait_slow(false);
  }
  // Blocks until some thread completes the gate, ignoring poison.
  void wait_force() {
    if (!inner_.is_completed()) wait_slow(true);
  }

  // "Once { .. }"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  sys::Once& inner() { return inner_; }

 private:
  template <class F>
  void call_once_slow(F&& f, const keel::panic::Location& loc) {
    auto run = [&f](OnceState&) { std::forward<F>(f)(); };
    call_inner(false, run, loc);
  }
  template <class F>
  HESK_NOINLINE void call_inner(bool ignore_poisoning, F& f, const keel::panic::Location& loc) {
    using Fn = std::remove_reference_t<F>;
    sys::InitFn init{const_cast<void*>(static_cast<const void*>(&f)),
                     [](void* data, OnceState* state) { (*static_cast<Fn*>(data))(*state); }};
    inner_.call(ignore_poisoning, init, loc);
  }
  HESK_EXPORT HESK_COLD void wait_slow(bool ignore_poisoning);

  sys::Once inner_;
};
static_assert(sizeof(Once) == 4);

}  // namespace hesk::sync::once

namespace hesk::sync {
using once::Once;
using once::OnceState;
}  // namespace hesk::sync
