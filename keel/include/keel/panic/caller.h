// keel::panic::Caller: the caller's source position as the C++ front end receives it, and
// keel::Index, the index of checked subscripts, which carries it.
#pragma once

#include <type_traits>

#include "keel/base.h"

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace keel::panic {

// A default argument `keel::panic::Caller loc = HESK_CALLER`, the stand-in for the compiler's
// implicit caller-location argument. It becomes a Location record only on the cold path, so
// that checks cost nothing until they fail. Built from the compilers' location builtins
// (evaluated where the default argument is used), so that every compiler that builds programs
// against the library agrees on the one type; the member names are those of
// std::source_location.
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

}  // namespace keel::panic

// The caller's location as a default argument (of type Caller, or const Location&).
#define HESK_CALLER ::keel::panic::Caller::current()

namespace keel {

// The operand of a checked subscript `v[i]`. An operator cannot take a location argument, so
// the index converts into this record, whose constructor's default argument is evaluated at
// the subscript: a failed check reports the line of `v[i]`. Any integer converts; a negative
// one becomes an index past every length.
struct Index {
  usize i;
  panic::Caller loc;

  template <class I>
    requires std::is_integral_v<I>
  constexpr Index(I v, panic::Caller at = HESK_CALLER) noexcept : i(static_cast<usize>(v)), loc(at) {}
};

namespace detail {
// The failed subscript check: the bounds-check message at `at`. Defined with Location
// (keel/panic/location.h, which every header that subscripts includes).
template <class = void>
[[noreturn]] void index_fail(usize index, usize len, panic::Caller at);
}  // namespace detail

}  // namespace keel
