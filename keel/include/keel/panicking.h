// keel::panicking: the never-returning routines that every failed check calls.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/panic/location.h"

namespace keel::panicking {

using panic::Location;

[[noreturn]] HESK_EXPORT HESK_COLD void panic_fmt(const fmt::Arguments& args, const Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_nounwind_fmt(const fmt::Arguments& args, bool force_no_backtrace,
                                                           const Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void panic(Str msg, const Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_explicit(const Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_nounwind(Str msg);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_nounwind_nobacktrace(Str msg);
[[noreturn]] HESK_EXPORT HESK_COLD void panic_cannot_unwind();
[[noreturn]] HESK_EXPORT HESK_COLD void panic_in_cleanup();
[[noreturn]] HESK_EXPORT HESK_COLD void const_panic_fmt(const fmt::Arguments& args, const Location& loc = HESK_CALLER);

}  // namespace keel::panicking
