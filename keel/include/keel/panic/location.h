// keel::panic::Location: the source position a panic reports, built from the caller's location.
#pragma once

#include <source_location>

#include "keel/str/str.h"

namespace keel::panic {

// Shared with compiled callers: { file: string view, line: u32, col: u32 }, 24 bytes.
struct Location {
  Str file;
  u32 line;
  u32 col;

  // The location of the call site that evaluates this default argument: the C++ stand-in
  // for the compiler's implicit caller-location argument. Not consteval: an immediate
  // invocation is evaluated where the default argument is written, which would report the
  // declaration instead of the caller.
  static constexpr Location caller(std::source_location here = std::source_location::current()) {
    return Location{Str::from_cstr(here.file_name()), here.line(), here.column()};
  }
};
static_assert(sizeof(Location) == 24);
static_assert(offsetof(Location, line) == 16 && offsetof(Location, col) == 20);

}  // namespace keel::panic

// The caller's location as a default argument: `const Location& loc = HESK_CALLER`.
#define HESK_CALLER ::keel::panic::Location::caller()
