// Shared helpers of the fuzz targets: rendering through a Formatter into a std::string and a
// failure report that aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keel/fmt/rt.h"

namespace fuzz {

inline const keel::fmt::WriteVTable STRING_SINK{
    nullptr, 0, 1,
    [](void* s, const char* p, size_t n) {
      static_cast<std::string*>(s)->append(p, n);
      return keel::fmt::OK;
    },
    [](void* s, keel::u32 c) { return keel::fmt::default_write_char(s, &STRING_SINK, c); }, nullptr};

// Calls fn(formatter), with a precision when prec >= 0 and a width when width >= 0.
template <class F>
std::string render(F&& fn, int prec = -1, int width = -1) {
  std::string out;
  keel::fmt::Formatter f(&out, &STRING_SINK);
  f.set_precision(prec >= 0, prec >= 0 ? keel::usize(prec) : 0);
  f.set_width(width >= 0, width >= 0 ? keel::usize(width) : 0);
  if (fn(f).is_err()) out += "<error>";
  return out;
}

[[noreturn]] inline void fail(const char* what, const std::string& input, const std::string& got,
                              const std::string& want) {
  fprintf(stderr, "%s mismatch\n  input: \"%s\"\n  got:   %s\n  want:  %s\n", what, input.c_str(), got.c_str(),
          want.c_str());
  abort();
}

}  // namespace fuzz
