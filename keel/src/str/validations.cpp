// UTF-8 validation with an aligned two-word ASCII fast path.
#include "keel/str/validations.h"

namespace keel::str::validations {

namespace {
constexpr u64 NONASCII_MASK = 0x8080808080808080ull;
constexpr usize WORD_BYTES = sizeof(u64);
constexpr usize ASCII_STEP = 2 * WORD_BYTES;

inline u64 load_word(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

HESK_COLD Result<Unit, Utf8Error> invalid(const u8* p, usize i, usize len) {
  const SeqCheck c = check_sequence(p + i, len - i);
  if (c.truncated) return Err(Utf8Error{i, None});
  return Err(Utf8Error{i, Option<u8>(c.accepted)});
}

// The accepted second-byte range of each three- and four-byte lead, indexed by lead - 0xE0.
struct SecondRange {
  u8 lo, hi;
};
constexpr SecondRange SECOND_RANGE[0x15] = {
    {0xA0, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF},
    {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0x9F},
    {0x80, 0xBF}, {0x80, 0xBF}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0x8F},
};

inline bool cont(u8 b) { return i8(b) < -0x40; }
inline bool second_ok(u8 lead, u8 b) {
  const SecondRange r = SECOND_RANGE[lead - 0xE0];
  return u8(b - r.lo) <= u8(r.hi - r.lo);
}
}  // namespace

Result<Unit, Utf8Error> run_utf8_validation(Bytes v) {
  const u8* p = v.ptr;
  const usize len = v.len;
  usize i = 0;
  while (i < len) {
    const u8 first = p[i];
    if (first >= 0x80) {
      // Each case checks its bytes in order; any fault is classified by the slow path.
      switch (UTF8_CHAR_WIDTH[first]) {
        case 2:
          if (HESK_UNLIKELY(i + 1 >= len || !cont(p[i + 1]))) return invalid(p, i, len);
          i += 2;
          break;
        case 3:
          if (HESK_UNLIKELY(i + 2 >= len || !second_ok(first, p[i + 1]) || !cont(p[i + 2]))) return invalid(p, i, len);
          i += 3;
          break;
        case 4:
          if (HESK_UNLIKELY(i + 3 >= len || !second_ok(first, p[i + 1]) || !cont(p[i + 2]) || !cont(p[i + 3])))
            return invalid(p, i, len);
          i += 4;
          break;
        default: return invalid(p, i, len);
      }
      continue;
    }
    // ASCII: once aligned, skip 16 bytes at a time while no byte has its top bit set.
    if ((reinterpret_cast<uintptr_t>(p + i) & (WORD_BYTES - 1)) == 0) {
      while (i + ASCII_STEP <= len) {
        const u64 a = load_word(p + i);
        const u64 b = load_word(p + i + WORD_BYTES);
        if ((a | b) & NONASCII_MASK) break;
        i += ASCII_STEP;
      }
      while (i < len && p[i] < 0x80) ++i;
    } else {
      ++i;
    }
  }
  return Ok();
}

}  // namespace keel::str::validations
