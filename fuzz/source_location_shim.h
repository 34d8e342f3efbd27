// For building the fuzz targets with clang 14, whose libstdc++ <source_location> is empty
// there (it needs a builtin that clang 14 lacks): the same interface over the older builtins.
#pragma once

#include <source_location>

#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) {
    source_location s;
    s.file_ = file;
    s.line_ = line;
    s.column_ = column;
    return s;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
}  // namespace std
#endif
