// keel::panic::Location: the source position a panic reports, built from the caller's location.
#pragma once

#include "keel/panic/caller.h"
#include "keel/str/str.h"

namespace keel::panic {

// Shared with compiled callers: { file: string view, line: u32, col: u32 }, 24 bytes.
struct Location {
  Str file;
  u32 line;
  u32 col;

  constexpr Location() : file(), line(0), col(0) {}
  constexpr Location(Str f, u32 l, u32 c) : file(f), line(l), col(c) {}
  // Implicit, so that `const Location& loc = HESK_CALLER` works for out-of-line routines.
  constexpr Location(Caller c) : file(c.file_name(), __builtin_strlen(c.file_name())), line(c.line()), col(c.column()) {}
  // The call site that evaluates this default argument, as a record.
  static constexpr Location caller(Caller here = Caller::current()) { return Location(here); }
};
static_assert(sizeof(Location) == 24);
static_assert(offsetof(Location, line) == 16 && offsetof(Location, col) == 20);

}  // namespace keel::panic

namespace keel::detail {
template <class>
[[noreturn]] HESK_COLD void index_fail(usize index, usize len, panic::Caller at) {
  panicking::panic_bounds_check(index, len, panic::Location(at));
}
}  // namespace keel::detail

