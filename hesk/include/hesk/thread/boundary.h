// The short-backtrace start marker that a thread's root calls its code through, and the
// value type of a thread's result.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/rt.h"
#include "keel/base.h"
#include "keel/option.h"

namespace hesk::thread::boundary {

// The value type a closure's result is kept as (void results become Unit).
template <class F>
using ReturnOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, keel::Unit, std::invoke_result_t<F>>;

// The call the marker makes: runs the closure and keeps its value.
template <class F>
struct BodyCall {
  std::remove_reference_t<F>* f;
  keel::Option<ReturnOf<F>> out;

  // The name carries the short-backtrace begin marker too, so that a short backtrace ends at
  // the closure, without this frame below it.
  static keel::i32 __vorn_begin_short_backtrace_call(const void* data) {
    BodyCall* c = static_cast<BodyCall*>(const_cast<void*>(data));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      static_cast<F&&>(*c->f)();
      c->out.emplace();
    } else {
      c->out.emplace(static_cast<F&&>(*c->f)());
    }
    return 0;
  }
};

// Runs f() through the library's marker frame `hesk::rt::__vorn_begin_short_backtrace`, below
// which short backtraces are cut. The marker is the library's own symbol (as for the main
// thread), so it is found in programs without a static symbol table too.
template <class F>
std::invoke_result_t<F> begin_short_backtrace(F&& f) {
  BodyCall<F> c{&f, {}};
  (void)hesk::rt::__vorn_begin_short_backtrace(&BodyCall<F>::__vorn_begin_short_backtrace_call, &c);
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) return std::move(*c.out);
}

}  // namespace hesk::thread::boundary
