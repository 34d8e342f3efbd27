// Small formatting helpers for the fixed messages of the text modules (internal).
#pragma once

#include "keel/fmt/num_fn.h"
#include "keel/fmt/rt.h"

namespace keel::str::detail {

// Writes pieces[0], values[0], pieces[1], ... through a fresh format run, so the numbers are
// formatted with default options whatever the caller's Formatter holds.
template <usize N>
fmt::Result write_with_numbers(fmt::Formatter& f, const Str (&pieces)[N], const u64 (&values)[N - 1]) {
  fmt::FormatArg args[N - 1];
  for (usize i = 0; i + 1 < N; ++i) args[i] = fmt::FormatArg::from_value(&values[i], &fmt::num::display_usize);
  const fmt::Arguments a{pieces, N, args, N - 1, nullptr, 0};
  return f.write_fmt(a);
}

// Hexadecimal digits of `v` into the end of `buf` (at least `min_digits`); returns the text.
inline Str hex_digits(u64 v, char (&buf)[16], bool upper, usize min_digits = 1) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  usize pos = sizeof buf;
  do {
    buf[--pos] = digits[v & 0xF];
    v >>= 4;
  } while (v || sizeof buf - pos < min_digits);
  return Str(buf + pos, sizeof buf - pos);
}

// Formatting functions over a u64 value: lower-case hex, and upper-case hex of 4 digits or more.
inline fmt::Result fmt_hex_lower(const void* value, fmt::Formatter* f) {
  char buf[16];
  return f->pad_integral(true, "0x", hex_digits(*static_cast<const u64*>(value), buf, false));
}
inline fmt::Result fmt_hex_upper4(const void* value, fmt::Formatter* f) {
  char buf[16];
  return f->write_str(hex_digits(*static_cast<const u64*>(value), buf, true, 4));
}

// A hand-written Debug structure with fields rendered by callbacks, in the plain form
// `Name { a: 1, b: 2 }` or, with the alternate flag, one field per line indented by four.
struct DebugFields {
  fmt::Formatter& f;
  bool pretty;
  bool any = false;
  fmt::Result result = fmt::OK;

  DebugFields(fmt::Formatter& fm, Str name) : f(fm), pretty(fm.alternate()) { result = f.write_str(name); }
  template <class W>
  DebugFields& field(Str name, W write_value) {
    if (result.is_err()) return *this;
    if (pretty) {
      if (!any && f.write_str(" {\n").is_err()) return fail();
      if (f.write_str("    ").is_err() || f.write_str(name).is_err() || f.write_str(": ").is_err() ||
          write_value().is_err() || f.write_str(",\n").is_err())
        return fail();
    } else {
      if (f.write_str(any ? Str(", ") : Str(" { ")).is_err() || f.write_str(name).is_err() || f.write_str(": ").is_err() ||
          write_value().is_err())
        return fail();
    }
    any = true;
    return *this;
  }
  fmt::Result finish() {
    if (result.is_err() || !any) return result;
    return f.write_str(pretty ? Str("}") : Str(" }"));
  }

 private:
  DebugFields& fail() {
    result = fmt::ERR;
    return *this;
  }
};

// Decimal text of `v` with one write_str.
inline fmt::Result write_decimal(fmt::Formatter& f, u64 v) {
  char buf[20];
  usize pos = sizeof buf;
  do {
    buf[--pos] = char('0' + v % 10);
    v /= 10;
  } while (v);
  return f.write_str(Str(buf + pos, sizeof buf - pos));
}

}  // namespace keel::str::detail
