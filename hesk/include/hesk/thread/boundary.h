// The short-backtrace start marker that a thread's root calls its code through, and the
// value type of a thread's result.
#pragma once

#include <type_traits>
#include <utility>

#include "keel/base.h"

namespace hesk::thread::boundary {

// The value type a closure's result is kept as (void results become Unit).
template <class F>
using ReturnOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, keel::Unit, std::invoke_result_t<F>>;

// Frames below this one are cut from short backtraces. Not inlined, and its call is not a
// tail call, so that the frame is there to be found.
template <class F>
__attribute__((noinline)) std::invoke_result_t<F> __vorn_begin_short_backtrace(F&& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::forward<F>(f)();
    asm volatile("" ::: "memory");
  } else {
    std::invoke_result_t<F> r = std::forward<F>(f)();
    asm volatile("" ::: "memory");
    return r;
  }
}

}  // namespace hesk::thread::boundary
