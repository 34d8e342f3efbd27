// The check routines: each composes its message as a prepared format and hands it, with the
// caller's location, to the panic handler. Constant messages travel as one-piece formats so that
// the handler carries them as string views without rendering.
#include "keel/panicking.h"

#include "keel/fmt/float.h"
#include "keel/fmt/num_fn.h"
#include "keel/fmt/traits.h"
#include "keel/option.h"
#include "keel/panic/panic_info.h"
#include "keel/slice.h"

namespace keel {

namespace {

using fmt::FormatArg;
using panic::Location;

// A position inside this file, for the routines that report where they are rather than where
// they were called from.
#define KEEL_HERE (Location{"keel/src/panicking.cpp", __LINE__, keel::panic::Caller::current().column()})

// The body of panic_fmt, inlined so that a failed check reaches the handler in one frame.
[[noreturn]] HESK_ALWAYS_INLINE void begin_panic(const fmt::Arguments& args, const Location& loc) {
  // info holds only the addresses of args and loc, so both must stay alive while the handler runs.
  // Callers can therefore pass locals, as their frames still stand during the call. The third
  // field is true here and false in panic_nounwind_fmt.
  panic::PanicInfo info{&args, &loc, true, false};
  vorn_begin_unwind(info);
}

// P and A are deduced from the arrays, so the counts cannot drift from the contents. Pieces and
// arguments alternate, starting with a piece: there are as many pieces as arguments, or one more
// when text follows the last argument.
template <usize P, usize A>
[[noreturn]] void panic_with(const Str (&pieces)[P], const FormatArg (&args)[A], const Location& loc) {
  begin_panic(fmt::Arguments{pieces, P, args, A, nullptr, 0}, loc);
}

// Writes straight to the sink, so no padding is applied to the string.
fmt::Result display_str(const void* s, fmt::Formatter* f) { return f->write_str(*static_cast<const Str*>(s)); }
// Renders a nested format in place, which lets a caller's message sit inside a larger one without
// a buffer.
fmt::Result display_args(const void* a, fmt::Formatter* f) {
  return f->write_fmt(*static_cast<const fmt::Arguments*>(a));
}
// The argument keeps the address of v, not its value. Pass a named usize: a narrower integer would
// bind to a temporary that dies before the handler reads it.
FormatArg usize_arg(const usize& v) { return FormatArg::from_value(&v, &fmt::num::display_usize); }

// The alternate lower-case hexadecimal form: "0x" and the digits.
fmt::Result hex_alt(const void* v, fmt::Formatter* f) {
  // The digits are produced lowest first, so the buffer is filled from its end. For 31 the steps
  // store 'f', '1', 'x', '0', which leaves pos at 14 and a length of 4: "0x1f".
  usize n = *static_cast<const usize*>(v);
  // Room for the prefix and the 16 hexadecimal digits of a 64-bit value.
  char buf[2 + 16];
  usize pos = sizeof buf;
  // The body runs before the test so that zero still gives one digit, "0x0".
  do {
    buf[--pos] = "0123456789abcdef"[n & 0xF];
    n >>= 4;
  } while (n);
  buf[--pos] = 'x';
  buf[--pos] = '0';
  return f->write_str(Str(buf + pos, sizeof buf - pos));
}

// c must point to a full u32 scalar value, such as decode_at returns, not to a byte of the string.
fmt::Result char_debug(const void* c, fmt::Formatter* f) { return fmt::debug_char(*static_cast<const u32*>(c), *f); }

// The debug form of a byte range: "start..end".
struct Range {
  // end is exclusive: a three-byte character at byte 1 is held as 1 and 4.
  usize start, end;
};
// As in fmt_location, a fresh Formatter on the same sink keeps f's options away from the two
// numbers.
fmt::Result range_debug(const void* r, fmt::Formatter* f) {
  const Range& range = *static_cast<const Range*>(r);
  usize s = range.start, e = range.end;
  fmt::Formatter plain(f->sink().self, f->sink().vtable);
  if (fmt::num::display_usize(&s, &plain).is_err() || f->write_str("..").is_err()) return fmt::ERR;
  return fmt::num::display_usize(&e, &plain);
}

}  // namespace

namespace panicking {

void panic_fmt(const fmt::Arguments& args, const Location& loc) { begin_panic(args, loc); }

// Builds its own PanicInfo instead of using begin_panic, because the third field must be false and
// the backtrace flag comes from the caller.
void panic_nounwind_fmt(const fmt::Arguments& args, bool force_no_backtrace, const Location& loc) {
  // A name before :: is looked up only among namespaces and types, so this means keel::panic even
  // though a function called panic exists in this namespace.
  panic::PanicInfo info{&args, &loc, false, force_no_backtrace};
  vorn_begin_unwind(info);
}

// msg becomes a literal piece with no arguments, so braces inside it are printed as they are.
void panic(Str msg, const Location& loc) {
  Str pieces[1] = {msg};
  begin_panic(fmt::Arguments::new_const(pieces, 1), loc);
}

// When the format is just a constant string it is passed on as a single piece. panic does not
// return, so panic_fmt is reached only when as_str gives nothing.
void const_panic_fmt(const fmt::Arguments& args, const Location& loc) {
  Option<Str> s = args.as_str();
  if (s.is_some()) panic(*s, loc);
  panic_fmt(args, loc);
}

void panic_explicit(const Location& loc) { panic("explicit panic", loc); }

// The message names the length first, the reverse of the parameter order. Index 5 with length 3
// reads "the len is 3 but the index is 5".
void panic_bounds_check(usize index, usize len, const Location& loc) {
  Str pieces[2] = {"index out of bounds: the len is ", " but the index is "};
  FormatArg args[2] = {usize_arg(len), usize_arg(index)};
  panic_with(pieces, args, loc);
}

// Both numbers print in hexadecimal: required 8 and found 4099 give "a multiple of 0x8 but is
// 0x1003". It takes the nounwind route, unlike the bounds check.
void panic_misaligned_pointer_dereference(usize required, usize found, const Location& loc) {
  Str pieces[2] = {"misaligned pointer dereference: address must be a multiple of ", " but is "};
  FormatArg args[2] = {FormatArg::from_value(&required, &hex_alt), FormatArg::from_value(&found, &hex_alt)};
  panic_nounwind_fmt(fmt::Arguments{pieces, 2, args, 2, nullptr, 0}, false, loc);
}

// There is no location parameter, so KEEL_HERE reports the line of its own use below.
void panic_nounwind(Str msg) {
  Str pieces[1] = {msg};
  panic_nounwind_fmt(fmt::Arguments::new_const(pieces, 1), false, KEEL_HERE);
}

// Differs from panic_nounwind only in setting the flag that suppresses the backtrace.
void panic_nounwind_nobacktrace(Str msg) {
  Str pieces[1] = {msg};
  panic_nounwind_fmt(fmt::Arguments::new_const(pieces, 1), true, KEEL_HERE);
}

void panic_cannot_unwind() { panic_nounwind("panic in a function that cannot unwind"); }
void panic_in_cleanup() { panic_nounwind_nobacktrace("panic in a destructor during cleanup"); }

// The operands arrive already paired with their formatters, so one body serves all operand types.
// A null msg means that the assertion had no message of its own; a kind other than Eq or Ne prints
// as "matches".
void assert_failed_inner(AssertKind kind, const FormatArg& left_arg, const FormatArg& right_arg,
                         const fmt::Arguments* msg, const Location& loc) {
  Str op = kind == AssertKind::Eq ? Str("==") : kind == AssertKind::Ne ? Str("!=") : Str("matches");
  // op has to be a named local, since the argument refers to it by address.
  FormatArg op_arg = FormatArg::from_value(&op, &display_str);
  // panic_with does not return, so the code after this block can rely on msg being non-null.
  if (msg == nullptr) {
    Str pieces[3] = {"assertion `left ", " right` failed\n  left: ", "\n right: "};
    FormatArg args[3] = {op_arg, left_arg, right_arg};
    panic_with(pieces, args, loc);
  }
  // With Eq, operands 1 and 2 and the message "bad", the first line reads "assertion `left ==
  // right` failed: bad" and the operands follow on their own lines.
  Str pieces[4] = {"assertion `left ", " right` failed: ", "\n  left: ", "\n right: "};
  FormatArg args[4] = {op_arg, FormatArg::from_value(msg, &display_args), left_arg, right_arg};
  panic_with(pieces, args, loc);
}

namespace panic_const {
// panic is left unqualified in the expansion, so it must name the function wherever the macro is
// used. Here the enclosing panicking namespace supplies it.
#define HESK_PANIC_CONST_DEF(name, text) \
  void name(const Location& loc) { panic(text, loc); }
HESK_PANIC_CONST_DEF(panic_const_add_overflow, "attempt to add with overflow")
HESK_PANIC_CONST_DEF(panic_const_sub_overflow, "attempt to subtract with overflow")
HESK_PANIC_CONST_DEF(panic_const_mul_overflow, "attempt to multiply with overflow")
HESK_PANIC_CONST_DEF(panic_const_div_overflow, "attempt to divide with overflow")
HESK_PANIC_CONST_DEF(panic_const_rem_overflow, "attempt to calculate the remainder with overflow")
HESK_PANIC_CONST_DEF(panic_const_neg_overflow, "attempt to negate with overflow")
HESK_PANIC_CONST_DEF(panic_const_shr_overflow, "attempt to shift right with overflow")
HESK_PANIC_CONST_DEF(panic_const_shl_overflow, "attempt to shift left with overflow")
HESK_PANIC_CONST_DEF(panic_const_div_by_zero, "attempt to divide by zero")
HESK_PANIC_CONST_DEF(panic_const_rem_by_zero, "attempt to calculate the remainder with a divisor of zero")
HESK_PANIC_CONST_DEF(panic_const_coroutine_resumed, "coroutine resumed after completion")
HESK_PANIC_CONST_DEF(panic_const_async_fn_resumed, "`async fn` resumed after completion")
HESK_PANIC_CONST_DEF(panic_const_async_gen_fn_resumed, "`async gen fn` resumed after completion")
HESK_PANIC_CONST_DEF(panic_const_gen_fn_none, "`gen fn` should just keep returning `None` after completion")
HESK_PANIC_CONST_DEF(panic_const_coroutine_resumed_panic, "coroutine resumed after panicking")
HESK_PANIC_CONST_DEF(panic_const_async_fn_resumed_panic, "`async fn` resumed after panicking")
HESK_PANIC_CONST_DEF(panic_const_async_gen_fn_resumed_panic, "`async gen fn` resumed after panicking")
HESK_PANIC_CONST_DEF(panic_const_gen_fn_none_panic, "`gen fn` should just keep returning `None` after panicking")
}  // namespace panic_const

}  // namespace panicking

namespace num {
namespace overflow_panic {
using panicking::panic;
// The using declaration above is required: without it, panic would find the namespace keel::panic
// from here. The texts repeat those in panic_const, so a change of wording has to be made in both
// lists.
HESK_PANIC_CONST_DEF(add, "attempt to add with overflow")
HESK_PANIC_CONST_DEF(sub, "attempt to subtract with overflow")
HESK_PANIC_CONST_DEF(mul, "attempt to multiply with overflow")
HESK_PANIC_CONST_DEF(div, "attempt to divide with overflow")
HESK_PANIC_CONST_DEF(rem, "attempt to calculate the remainder with overflow")
HESK_PANIC_CONST_DEF(neg, "attempt to negate with overflow")
HESK_PANIC_CONST_DEF(shr, "attempt to shift right with overflow")
HESK_PANIC_CONST_DEF(shl, "attempt to shift left with overflow")
}  // namespace overflow_panic
namespace int_log10 {
using panicking::panic;
HESK_PANIC_CONST_DEF(panic_for_nonpositive_argument, "argument of integer logarithm must be positive")
}
namespace int_sqrt {
using panicking::panic;
HESK_PANIC_CONST_DEF(panic_for_negative_argument, "argument of integer square root cannot be negative")
}
#undef HESK_PANIC_CONST_DEF

void from_str_radix_panic(u32 radix, const Location& loc) {
  // usize_arg needs a usize that outlives the argument array; given radix directly, it would keep
  // the address of a converted temporary.
  usize r = radix;
  // The same text stands in num::detail::from_str_radix_panic, so the two should be changed
  // together.
  Str pieces[1] = {"from_str_radix_int: must lie in the range `[2, 36]` - found "};
  FormatArg args[1] = {usize_arg(r)};
  panic_with(pieces, args, loc);
}
}  // namespace num

namespace cell {
// The error pointer is ignored in all four of these functions, as each text is fixed. The debug
// forms write directly, while the display forms go through pad.
fmt::Result fmt_borrow_error_debug(const void*, fmt::Formatter* f) { return f->write_str("BorrowError"); }
fmt::Result fmt_borrow_error_display(const void*, fmt::Formatter* f) { return f->pad("already mutably borrowed"); }
fmt::Result fmt_borrow_mut_error_debug(const void*, fmt::Formatter* f) { return f->write_str("BorrowMutError"); }
fmt::Result fmt_borrow_mut_error_display(const void*, fmt::Formatter* f) { return f->pad("already borrowed"); }

// The outer text tells what state the cell was in and the argument names the error type, giving
// "already borrowed: BorrowMutError".
void panic_already_borrowed(BorrowMutError err, const Location& loc) {
  Str pieces[1] = {"already borrowed: "};
  FormatArg args[1] = {FormatArg::from_value(&err, &fmt_borrow_mut_error_debug)};
  panic_with(pieces, args, loc);
}

void panic_already_mutably_borrowed(BorrowError err, const Location& loc) {
  Str pieces[1] = {"already mutably borrowed: "};
  FormatArg args[1] = {FormatArg::from_value(&err, &fmt_borrow_error_debug)};
  panic_with(pieces, args, loc);
}
}  // namespace cell

namespace {
template <class F>
fmt::Result float_debug(const void* v, fmt::Formatter* f) {
  // The size picks the formatter at compile time, so only the matching branch is instantiated; F
  // is float or double here.
  if constexpr (sizeof(F) == 4) return fmt::float_debug_f32(*static_cast<const F*>(v), *f);
  else return fmt::float_debug_f64(*static_cast<const F*>(v), *f);
}
template <class F>
[[noreturn]] void clamp_failed_impl(F min, F max, const Location& loc) {
  // One message covers both causes, and the printed values show which applied. min and max are
  // by-value parameters, so their addresses hold until the handler is done.
  Str pieces[2] = {"min > max, or either was NaN. min = ", ", max = "};
  FormatArg args[2] = {FormatArg::from_value(&min, &float_debug<F>), FormatArg::from_value(&max, &float_debug<F>)};
  panic_with(pieces, args, loc);
}
}  // namespace

namespace f32 {
void clamp_failed(float min, float max, const Location& loc) { clamp_failed_impl(min, max, loc); }
}
namespace f64 {
void clamp_failed(double min, double max, const Location& loc) { clamp_failed_impl(min, max, loc); }
}

namespace option {
void unwrap_failed(const Location& loc) { panicking::panic("called `Option::unwrap()` on a `None` value", loc); }
// msg is the whole panic text; nothing is added around it.
void expect_failed(Str msg, const Location& loc) { panicking::panic(msg, loc); }
}  // namespace option

namespace slice {
namespace index {
// Index 5 on a slice of length 3 gives "range start index 5 out of range for slice of length 3".
void slice_start_index_len_fail(usize index, usize len, const Location& loc) {
  Str pieces[2] = {"range start index ", " out of range for slice of length "};
  FormatArg args[2] = {usize_arg(index), usize_arg(len)};
  panic_with(pieces, args, loc);
}
void slice_end_index_len_fail(usize index, usize len, const Location& loc) {
  Str pieces[2] = {"range end index ", " out of range for slice of length "};
  FormatArg args[2] = {usize_arg(index), usize_arg(len)};
  panic_with(pieces, args, loc);
}
void slice_index_order_fail(usize start, usize end, const Location& loc) {
  Str pieces[2] = {"slice index starts at ", " but ends at "};
  FormatArg args[2] = {usize_arg(start), usize_arg(end)};
  panic_with(pieces, args, loc);
}
// A bound past the largest usize cannot be held in one, so this message and the next carry no
// number.
void slice_start_index_overflow_fail(const Location& loc) {
  panicking::panic("attempted to index slice from after maximum usize", loc);
}
void slice_end_index_overflow_fail(const Location& loc) {
  panicking::panic("attempted to index slice up to maximum usize", loc);
}
}  // namespace index

// The parameters are destination then source, but the message names the source first, hence the
// swapped arguments. The third piece closes the bracket after the last number.
void copy_from_slice_len_mismatch_fail(usize dst_len, usize src_len, const Location& loc) {
  Str pieces[3] = {"source slice length (", ") does not match destination slice length (", ")"};
  FormatArg args[2] = {usize_arg(src_len), usize_arg(dst_len)};
  panic_with(pieces, args, loc);
}
}  // namespace slice

namespace str {

namespace {
// Longest shown prefix of the sliced string.
constexpr usize MAX_DISPLAY_LENGTH = 256;

// Steps back to the start of the character that contains byte i, at most three bytes in
// well-formed UTF-8. Index 0 is a boundary, which ends the loop; an i at or past the end gives the
// length.
usize floor_char_boundary(Str s, usize i) {
  if (i >= s.len) return s.len;
  while (!s.is_char_boundary(i)) --i;
  return i;
}

// b must be a lead byte, for instance 0xE2, which gives 3. A continuation byte (0x80 to 0xBF)
// would be taken for the start of a two-byte sequence.
usize utf8_len_of_lead(u8 b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// The scalar value of the well-formed `len`-byte sequence at s[i].
u32 decode_at(Str s, usize i, usize len) {
  u8 b = u8(s[i]);
  // The mask strips the length bits from the lead byte, then each further byte adds six bits. For
  // E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
  u32 c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (usize k = 1; k < len; ++k) c = (c << 6) | (u8(s[i + k]) & 0x3F);
  return c;
}
}  // namespace

// The tests run from bounds to order to character boundary, and each branch that matches ends in a
// panic. The last part reads bytes of s, so it depends on both indices having passed the bounds
// test.
void slice_error_fail(Str s, usize begin, usize end, const Location& loc) {
  Str shown = s;
  Str ellipsis = "";
  // A string of exactly 256 bytes is shown whole. A longer one is cut at the last boundary at or
  // before byte 256, so that no character is split.
  if (s.len > MAX_DISPLAY_LENGTH) {
    shown = s.to(floor_char_boundary(s, MAX_DISPLAY_LENGTH));
    ellipsis = "[...]";
  }
  FormatArg text = FormatArg::from_value(&shown, &display_str);
  FormatArg suffix = FormatArg::from_value(&ellipsis, &display_str);

  if (begin > s.len || end > s.len) {
    // When both indices are out of bounds, only begin is reported.
    usize oob = begin > s.len ? begin : end;
    Str pieces[3] = {"byte index ", " is out of bounds of `", "`"};
    FormatArg args[3] = {usize_arg(oob), text, suffix};
    panic_with(pieces, args, loc);
  }
  if (begin > end) {
    Str pieces[4] = {"begin <= end (", " <= ", ") when slicing `", "`"};
    FormatArg args[4] = {usize_arg(begin), usize_arg(end), text, suffix};
    panic_with(pieces, args, loc);
  }
  // If begin is on a boundary, end is taken to be the offender without a test, so callers must
  // come here only for a slice that really failed.
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = floor_char_boundary(s, index);
  usize char_len = utf8_len_of_lead(u8(s[char_start]));
  u32 ch = decode_at(s, char_start, char_len);
  // For "a€b" cut at byte 2, the character starts at 1 and is three bytes long, so the message
  // says that byte index 2 is inside it, "bytes 1..4".
  Range range{char_start, char_start + char_len};
  Str pieces[5] = {"byte index ", " is not a char boundary; it is inside ", " (bytes ", ") of `", "`"};
  FormatArg args[5] = {usize_arg(index), FormatArg::from_value(&ch, &char_debug),
                       FormatArg::from_value(&range, &range_debug), text, suffix};
  panic_with(pieces, args, loc);
}

}  // namespace str

}  // namespace keel
