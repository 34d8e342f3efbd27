// keel::panicking and the other check routines: the never-returning, out-of-line routines that
// every failed runtime check calls, each composing its fixed message for the panic handler.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/panic/location.h"
#include "keel/panic/operator_site.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace keel::panicking {

using panic::Location;

// The two entries that carry every message to the panic handler.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_fmt(const fmt::Arguments& args, const Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_nounwind_fmt(const fmt::Arguments& args, bool force_no_backtrace,
                                                           const Location& loc = HESK_CALLER);

[[noreturn]] HESK_EXPORT HESK_COLD void panic(Str msg, const Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_explicit(const Location& loc = HESK_CALLER);
// `message` (a constant text such as "use of a moved-from Box") at the call site of the
// operator that calls this: for `*` and `->` on owners and guards whose value was moved away.
// `operator_return` is the operator's return address; `here`, its own location.
[[noreturn]] HESK_COLD inline void operator_panic(Str message, const void* operator_return,
                                                  const Location& here = HESK_CALLER) {
  panic(message, panic::detail::operator_call_site(HESK_OWN_RETURN_ADDRESS(), operator_return, here));
}
[[noreturn]] HESK_EXPORT HESK_COLD void const_panic_fmt(const fmt::Arguments& args, const Location& loc = HESK_CALLER);
// "misaligned pointer dereference: address must be a multiple of 0x.. but is 0x.."; cannot unwind.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_misaligned_pointer_dereference(usize required, usize found,
                                                                             const Location& loc = HESK_CALLER);
// Non-unwinding panics reported at a fixed position inside this layer.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_nounwind(Str msg);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_nounwind_nobacktrace(Str msg);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_cannot_unwind();
[[noreturn]] HESK_EXPORT HESK_COLD void panic_in_cleanup();

// Assertion kinds: the operator shown in the message.
enum class AssertKind : u8 { Eq = 0, Ne = 1, Match = 2 };
// "assertion `left <op> right` failed[: <msg>]\n  left: <left>\n right: <right>". `left` and
// `right` write the operands' debug forms (for Match, `right` writes the pattern's text);
// `msg` may be null.
[[noreturn]] HESK_EXPORT HESK_COLD void assert_failed_inner(AssertKind kind, const fmt::FormatArg& left,
                                                            const fmt::FormatArg& right, const fmt::Arguments* msg,
                                                            const Location& loc = HESK_CALLER);

// Checks of compiled arithmetic, each with a constant message.
namespace panic_const {
#define HESK_PANIC_CONST(name) \
  [[noreturn]] HESK_EXPORT HESK_COLD void name(const ::keel::panic::Location& loc = HESK_CALLER);
HESK_PANIC_CONST(panic_const_add_overflow)
HESK_PANIC_CONST(panic_const_sub_overflow)
HESK_PANIC_CONST(panic_const_mul_overflow)
HESK_PANIC_CONST(panic_const_div_overflow)
HESK_PANIC_CONST(panic_const_rem_overflow)
HESK_PANIC_CONST(panic_const_neg_overflow)
HESK_PANIC_CONST(panic_const_shr_overflow)
HESK_PANIC_CONST(panic_const_shl_overflow)
HESK_PANIC_CONST(panic_const_div_by_zero)
HESK_PANIC_CONST(panic_const_rem_by_zero)
HESK_PANIC_CONST(panic_const_coroutine_resumed)
HESK_PANIC_CONST(panic_const_async_fn_resumed)
HESK_PANIC_CONST(panic_const_async_gen_fn_resumed)
HESK_PANIC_CONST(panic_const_gen_fn_none)
HESK_PANIC_CONST(panic_const_coroutine_resumed_panic)
HESK_PANIC_CONST(panic_const_async_fn_resumed_panic)
HESK_PANIC_CONST(panic_const_async_gen_fn_resumed_panic)
HESK_PANIC_CONST(panic_const_gen_fn_none_panic)
}  // namespace panic_const

}  // namespace keel::panicking

namespace keel::num {
namespace overflow_panic {
HESK_PANIC_CONST(add)
HESK_PANIC_CONST(sub)
HESK_PANIC_CONST(mul)
HESK_PANIC_CONST(div)
HESK_PANIC_CONST(rem)
HESK_PANIC_CONST(neg)
HESK_PANIC_CONST(shr)
HESK_PANIC_CONST(shl)
}  // namespace overflow_panic
namespace int_log10 {
HESK_PANIC_CONST(panic_for_nonpositive_argument)
}
namespace int_sqrt {
HESK_PANIC_CONST(panic_for_negative_argument)
}
#undef HESK_PANIC_CONST
// "from_str_radix_int: must lie in the range `[2, 36]` - found <radix>"
[[noreturn]] HESK_EXPORT HESK_COLD void from_str_radix_panic(u32 radix, const panic::Location& loc = HESK_CALLER);
}  // namespace keel::num

namespace keel::cell {
// The errors of a failed borrow; their debug forms are their bare names.
struct BorrowError {};
struct BorrowMutError {};
// "already borrowed: BorrowMutError"
[[noreturn]] HESK_EXPORT HESK_COLD void panic_already_borrowed(BorrowMutError err, const panic::Location& loc = HESK_CALLER);
// "already mutably borrowed: BorrowError"
[[noreturn]] HESK_EXPORT HESK_COLD void panic_already_mutably_borrowed(BorrowError err,
                                                                       const panic::Location& loc = HESK_CALLER);
HESK_EXPORT fmt::Result fmt_borrow_error_debug(const void*, fmt::Formatter* f);
HESK_EXPORT fmt::Result fmt_borrow_error_display(const void*, fmt::Formatter* f);
HESK_EXPORT fmt::Result fmt_borrow_mut_error_debug(const void*, fmt::Formatter* f);
HESK_EXPORT fmt::Result fmt_borrow_mut_error_display(const void*, fmt::Formatter* f);
namespace lazy {
// "LazyCell instance has previously been poisoned", reported inside this layer.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_poisoned();
}
}  // namespace keel::cell

namespace keel::f32 {
// The bound check of clamp: "min > max, or either was NaN. min = <min>, max = <max>".
[[noreturn]] HESK_EXPORT HESK_COLD void clamp_failed(float min, float max, const panic::Location& loc = HESK_CALLER);
}
namespace keel::f64 {
[[noreturn]] HESK_EXPORT HESK_COLD void clamp_failed(double min, double max, const panic::Location& loc = HESK_CALLER);
}

namespace keel::slice {
namespace index {
[[noreturn]] HESK_EXPORT HESK_COLD void slice_start_index_overflow_fail(const panic::Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void slice_end_index_overflow_fail(const panic::Location& loc = HESK_CALLER);
}  // namespace index
// The length check of copy_from_slice.
[[noreturn]] HESK_EXPORT HESK_COLD void copy_from_slice_len_mismatch_fail(usize dst_len, usize src_len,
                                                                          const panic::Location& loc = HESK_CALLER);
}  // namespace keel::slice

namespace keel::str {
// Slicing `s` at [begin, end) failed: out of bounds, reversed, or not on character boundaries.
[[noreturn]] HESK_EXPORT HESK_COLD void slice_error_fail(Str s, usize begin, usize end,
                                                         const panic::Location& loc = HESK_CALLER);
}
