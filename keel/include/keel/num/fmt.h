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

  Kind kind;
  u16 num;
  usize zeros;
  const char* ptr;
  usize len;

  static constexpr Part zero(usize n) { return Part{Kind::Zero, 0, n, nullptr, 0}; }
  static constexpr Part number(u16 v) { return Part{Kind::Num, v, 0, nullptr, 0}; }
  static constexpr Part copy(Str s) { return Part{Kind::Copy, 0, 0, s.ptr, s.len}; }
  static Part copy(const u8* p, usize n) { return Part{Kind::Copy, 0, 0, reinterpret_cast<const char*>(p), n}; }
  constexpr Str text() const { return Str(ptr, len); }

  // The number of characters this piece writes.
  constexpr usize len_chars() const {
    switch (kind) {
      case Kind::Zero: return zeros;
      case Kind::Num: return num < 10 ? 1 : num < 100 ? 2 : num < 1000 ? 3 : num < 10000 ? 4 : 5;
      default: return len;
    }
  }
};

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
