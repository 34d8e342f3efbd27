// keel::panic::Location: the source position a panic reports, built from the caller's location.
#pragma once

#include "keel/str/str.h"

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace keel::panic {

// The caller's position as the C++ front end receives it: a default argument
// `keel::panic::Caller loc = HESK_CALLER`, the stand-in for the compiler's implicit
// caller-location argument. It becomes a Location record only on the cold path, so that checks
// cost nothing until they fail. Built from the compilers' location builtins (evaluated where the
// default argument is used), so that every compiler that builds programs against the library
// agrees on the one type; the member names are those of std::source_location.
class Caller {
 public:
#if __has_builtin(__builtin_COLUMN)
  static constexpr Caller current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                  unsigned column = __builtin_COLUMN()) noexcept {
    return Caller(file, line, column);
  }
#else
  // Compilers without the column builtin have the standard type, built on their own builtin.
  static constexpr Caller current(std::source_location here = std::source_location::current()) noexcept {
    return Caller(here.file_name(), here.line(), here.column());
  }
#endif
  constexpr Caller() noexcept : file_(""), line_(0), column_(0) {}
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr u32 line() const noexcept { return line_; }
  constexpr u32 column() const noexcept { return column_; }

 private:
  constexpr Caller(const char* f, u32 l, u32 c) noexcept : file_(f), line_(l), column_(c) {}
  const char* file_;
  u32 line_;
  u32 column_;
};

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

// The caller's location as a default argument (of type Caller, or const Location&).
#define HESK_CALLER ::keel::panic::Caller::current()
