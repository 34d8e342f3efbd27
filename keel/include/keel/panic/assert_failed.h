// keel::panicking::assert_failed: the generic front of the assertion failure, one instance per
// pair of operand types, forwarding their debug forms to the common routine.
#pragma once

#include "keel/fmt/traits.h"
#include "keel/panicking.h"

namespace keel::panicking {

// Its namespace's name carries the short-backtrace end marker: short backtraces start at the
// failed assertion's caller, without this frame.
inline namespace __vorn_end_short_backtrace_assert {
template <class T, class U>
[[noreturn]] HESK_COLD void assert_failed(AssertKind kind, const T& left, const U& right, const fmt::Arguments* msg,
                                          const Location& loc = HESK_CALLER) {
  fmt::DebugValue l = fmt::debug_value(left), r = fmt::debug_value(right);
  assert_failed_inner(kind, fmt::FormatArg::from_value(l.value, l.fmt), fmt::FormatArg::from_value(r.value, r.fmt), msg,
                      loc);
}

// The same with a message prepared in the call itself: assert_failed(kind, l, r,
// keel::fmt::format_args<"...">(...)).
template <class T, class U>
[[noreturn]] HESK_COLD void assert_failed(AssertKind kind, const T& left, const U& right, const fmt::Arguments& msg,
                                          const Location& loc = HESK_CALLER) {
  assert_failed(kind, left, right, &msg, loc);
}
}  // namespace __vorn_end_short_backtrace_assert

}  // namespace keel::panicking
