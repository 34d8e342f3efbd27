// The location of a panic raised by the library itself: the source file relative to the
// repository root (whatever directory the library was built in), line and column.
#pragma once

#include "keel/panic/location.h"

namespace hesk::sys::sync::detail {

consteval keel::panic::Location library_location(keel::panic::Caller here = keel::panic::Caller::current()) {
  const char* file = here.file_name();
  const char* start = file;
  for (const char* p = file; *p; ++p) {
    const char* q = p;
    const char* want = "hesk/src/";
    while (*want && *q == *want) ++q, ++want;
    if (!*want) start = p;
  }
  return keel::panic::Location{keel::Str::from_cstr(start), here.line(), here.column()};
}

}  // namespace hesk::sys::sync::detail

// The current position as a library panic location.
#define HESK_LIB_HERE ::hesk::sys::sync::detail::library_location()
