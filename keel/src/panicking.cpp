// The panicking entry points of the foundation layer: constant messages travel as one-piece
// prepared formats so that the handler can carry them without rendering.
#include "keel/panicking.h"

#include "keel/option.h"
#include "keel/panic/panic_info.h"
#include "keel/slice.h"

namespace keel::panicking {

namespace {
// The position reported by the non-unwinding routines with a fixed location.
constexpr Location NOUNWIND_LOCATION{"keel/src/panicking.cpp", 24, 5};
}  // namespace

void panic_fmt(const fmt::Arguments& args, const Location& loc) {
  panic::PanicInfo info{&args, &loc, true, false};
  vorn_begin_unwind(info);
}

void panic_nounwind_fmt(const fmt::Arguments& args, bool force_no_backtrace, const Location& loc) {
  panic::PanicInfo info{&args, &loc, false, force_no_backtrace};
  vorn_begin_unwind(info);
}

void panic(Str msg, const Location& loc) {
  Str pieces[1] = {msg};
  panic_fmt(fmt::Arguments::new_const(pieces, 1), loc);
}

void const_panic_fmt(const fmt::Arguments& args, const Location& loc) { panic_fmt(args, loc); }

void panic_explicit(const Location& loc) { panic("explicit panic", loc); }

void panic_nounwind(Str msg) {
  Str pieces[1] = {msg};
  panic_nounwind_fmt(fmt::Arguments::new_const(pieces, 1), false, NOUNWIND_LOCATION);
}

void panic_nounwind_nobacktrace(Str msg) {
  Str pieces[1] = {msg};
  panic_nounwind_fmt(fmt::Arguments::new_const(pieces, 1), true, NOUNWIND_LOCATION);
}

void panic_cannot_unwind() { panic_nounwind("panic in a function that cannot unwind"); }
void panic_in_cleanup() { panic_nounwind_nobacktrace("panic in a destructor during cleanup"); }

}  // namespace keel::panicking

namespace keel::option {
void unwrap_failed(const panic::Location& loc) {
  panicking::panic("called `Option::unwrap()` on a `None` value", loc);
}
void expect_failed(Str msg, const panic::Location& loc) { panicking::panic(msg, loc); }
}  // namespace keel::option
