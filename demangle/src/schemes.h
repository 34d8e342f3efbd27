// The parsers of the two schemes, shared by demangle() and the scheme printers.
#pragma once

#include "demangle/demangle.h"

namespace demangle::detail {

// A recognised name and the text after its mangled part.
template <class D>
struct Parsed {
  D symbol;
  keel::Str rest;
};

keel::Option<Parsed<legacy::Demangle>> parse_legacy(keel::Str s);
keel::Option<Parsed<v0::Demangle>> parse_v0(keel::Str s);

// Digits of n in base 10 or 16 (lower case), ending at buf + 20.
keel::Str decimal(keel::u64 n, char (&buf)[20]);
keel::Str lower_hex(keel::u64 n, char (&buf)[20]);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii(keel::Str s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace demangle::detail
