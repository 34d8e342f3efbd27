// The panic boundary of a thread's root and the short-backtrace start marker.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/panic.h"
#include "keel/base.h"
#include "keel/result.h"

namespace hesk::thread::boundary {

// The payload of a panic caught at a boundary.
using Payload = hesk::panic::Payload;

// The value type a closure's result is kept as (void results become Unit).
template <class F>
using ReturnOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, keel::Unit, std::invoke_result_t<F>>;

// Runs `f`; its value, or the payload of a panic that escaped it.
using hesk::panic::catch_unwind;

// Continues a panic caught by catch_unwind.
[[noreturn]] inline void resume_unwind(Payload payload) { hesk::panic::resume_unwind(std::move(payload)); }

// Frames below this one are cut from short backtraces.
template <class F>
__attribute__((noinline)) std::invoke_result_t<F> __vorn_begin_short_backtrace(F&& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::forward<F>(f)();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  } else {
    std::invoke_result_t<F> r = std::forward<F>(f)();
    asm volatile("" ::: "memory");
    return r;
  }
}

}  // namespace hesk::thread::boundary
