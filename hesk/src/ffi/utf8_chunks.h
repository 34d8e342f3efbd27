// UTF-8 validation and the split of bytes into valid runs and invalid sequences, as the OS
// string display, debug and lossy conversions need them.
#pragma once

#include "keel/option.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace hesk::ffi::detail {

using keel::Bytes;
using keel::u8;
using keel::usize;

// A longest valid run followed by one invalid sequence (empty only for the last chunk).
struct Utf8Chunk {
  keel::Str valid;
  Bytes invalid;
};

// Length of the valid sequence starting at p[0] (0 when it is invalid), and in `*bad` the
// length of the invalid sequence: the lead byte and the continuation bytes accepted so far.
inline usize utf8_sequence(const u8* p, usize avail, usize* bad) {
  u8 b = p[0];
  if (b < 0x80) return 1;
  usize need;
  u8 lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else {
    *bad = 1;
    return 0;
  }
  for (usize i = 1; i <= need; ++i) {
    if (i >= avail || p[i] < lo || p[i] > hi) {
      *bad = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// Length of the longest valid UTF-8 prefix.
inline usize valid_up_to(Bytes b) {
  usize i = 0;
  while (i < b.len) {
    if (b.ptr[i] < 0x80) {
      ++i;
      continue;
    }
    usize bad;
    usize n = utf8_sequence(b.ptr + i, b.len - i, &bad);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

inline bool is_valid_utf8(Bytes b) { return valid_up_to(b) == b.len; }

class Utf8Chunks {
 public:
  explicit Utf8Chunks(Bytes source) : rest_(source) {}

  keel::Option<Utf8Chunk> next() {
    if (rest_.len == 0) return keel::None;
    usize i = 0, bad = 0;
    while (i < rest_.len) {
      if (rest_.ptr[i] < 0x80) {
        ++i;
        continue;
      }
      usize n = utf8_sequence(rest_.ptr + i, rest_.len - i, &bad);
      if (n == 0) break;
      i += n;
    }
    Utf8Chunk c{keel::Str(reinterpret_cast<const char*>(rest_.ptr), i), Bytes(rest_.ptr + i, bad)};
    rest_ = rest_.from(i + bad);
    return c;
  }

 private:
  Bytes rest_;
};

}  // namespace hesk::ffi::detail
