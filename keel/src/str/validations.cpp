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

HESK_COLD Result<Unit, Utf8Error> invalid(usize at, SeqCheck c) {
  if (c.truncated) return Err(Utf8Error{at, None});
  return Err(Utf8Error{at, Option<u8>(c.accepted)});
}
}  // namespace

Result<Unit, Utf8Error> run_utf8_validation(Bytes v) {
  const u8* p = v.ptr;
  const usize len = v.len;
  usize i = 0;
  while (i < len) {
    const u8 first = p[i];
    if (first >= 0x80) {
      const SeqCheck c = check_sequence(p + i, len - i);
      if (HESK_UNLIKELY(c.width == 0)) return invalid(i, c);
      i += c.width;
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
