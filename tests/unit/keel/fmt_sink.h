// Test-side rendering through a Formatter into a std::string, with placeholder options.
#pragma once

#include <string>

#include "keel/fmt/rt.h"

namespace test_fmt {

struct Opts {
  int width = -1;      // -1: absent
  int precision = -1;  // -1: absent
  keel::u32 flags = 0;
  keel::u32 fill = ' ';
  keel::fmt::Alignment align = keel::fmt::Alignment::Unknown;
};

inline const keel::fmt::WriteVTable STRING_SINK{
    nullptr, 0, 1,
    [](void* s, const char* p, size_t n) {
      static_cast<std::string*>(s)->append(p, n);
      return keel::fmt::OK;
    },
    [](void* s, keel::u32 c) {
      return keel::fmt::default_write_char(s, &STRING_SINK, c);
    },
    nullptr};

// Calls fn(formatter) with the options applied and returns what it wrote.
template <class F>
std::string render(F&& fn, Opts opts = {}) {
  std::string out;
  keel::fmt::Formatter f(&out, &STRING_SINK);
  f.set_width(opts.width >= 0, opts.width >= 0 ? keel::usize(opts.width) : 0);
  f.set_precision(opts.precision >= 0, opts.precision >= 0 ? keel::usize(opts.precision) : 0);
  f.set_flags(opts.flags);
  f.set_fill(opts.fill);
  f.set_align(opts.align);
  if (fn(f).is_err()) out += "<error>";
  return out;
}

}  // namespace test_fmt
