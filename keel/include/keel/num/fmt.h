// The pieces a number renderer produces (runs of zeros, small numbers, literal text) and the
// signed list of them that the Formatter writes and pads.
#pragma once

#include "keel/base.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace keel::num::fmt {

// One output piece. Zero: `zeros` '0' characters; Num: `num` in decimal (1 to 5 digits);
// Copy: the bytes [ptr, ptr + len), which are ASCII.
struct Part {
  enum class Kind : u8 { Zero, Num, Copy };

  const char* ptr;  // Copy: the text
  usize n;          // Zero: the count of '0'; Copy: the text's length
  u16 num;          // Num: the value
  Kind kind;

  static constexpr Part zero(usize count) { return Part{nullptr, count, 0, Kind::Zero}; }
  static constexpr Part number(u16 v) { return Part{nullptr, 0, v, Kind::Num}; }
  static constexpr Part copy(Str s) { return Part{s.ptr, s.len, 0, Kind::Copy}; }
  static Part copy(const u8* p, usize len) { return Part{reinterpret_cast<const char*>(p), len, 0, Kind::Copy}; }
  constexpr Str text() const { return Str(ptr, n); }

  // The number of characters this piece writes.
  constexpr usize len_chars() const {
    if (kind == Kind::Num) return num < 10 ? 1 : num < 100 ? 2 : num < 1000 ? 3 : num < 10000 ? 4 : 5;
    return n;
  }
};
static_assert(sizeof(Part) == 24);

// A sign text followed by pieces. `sign` is "", "-" or "+".
struct Formatted {
  Str sign;
  Slice<const Part> parts;

  // The number of characters written: sign plus all pieces.
  constexpr usize len_chars() const {
    usize n = sign.len;
    for (const Part& p : parts) n += p.len_chars();
    return n;
  }
};

}  // namespace keel::num::fmt
