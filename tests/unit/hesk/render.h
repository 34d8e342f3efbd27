// Test helper: renders a value's fmt_display / fmt_debug into a std::string.
#pragma once

#include <string>

#include "keel/fmt/rt.h"

namespace test_render {

struct Options {
  bool alternate = false;
  bool has_width = false;
  size_t width = 0;
  keel::fmt::Alignment align = keel::fmt::Alignment::Unknown;
};

inline const keel::fmt::WriteVTable* string_vtable() {
  // The character entry names string_vtable() inside the table's own initialiser. That is sound
  // because the lambda runs only when a character is written, after the static has been built.
  static const keel::fmt::WriteVTable vt{
      nullptr, 0, 1,
      [](void* s, const char* p, size_t n) {
        // The untyped pointer must be the std::string that render hands to the Formatter.
        static_cast<std::string*>(s)->append(p, n);
        return keel::fmt::OK;
      },
      [](void* s, keel::u32 c) { return keel::fmt::default_write_char(s, string_vtable(), c); }, nullptr};
  return &vt;
}

// The result of fn is dropped, so the caller gets the text written so far even when formatting
// reports an error.
template <class F>
std::string render(F&& fn, Options o = {}) {
  std::string out;
  keel::fmt::Formatter f(&out, string_vtable());
  if (o.alternate) f.set_flags(keel::fmt::flags::ALTERNATE);
  f.set_width(o.has_width, o.width);
  f.set_align(o.align);
  (void)fn(f);
  return out;
}

template <class T>
std::string display(const T& v, Options o = {}) {
  return render([&](keel::fmt::Formatter& f) { return v.fmt_display(f); }, o);
}
template <class T>
std::string debug(const T& v, Options o = {}) {
  return render([&](keel::fmt::Formatter& f) { return v.fmt_debug(f); }, o);
}

}  // namespace test_render
