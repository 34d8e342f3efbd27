// Word-at-a-time byte search: two 8-byte words per step, tested for a zero byte after an XOR.
#include "keel/slice/memchr.h"

namespace keel::slice::memchr {

namespace {

constexpr u64 LO = 0x0101010101010101ull;
constexpr u64 HI = 0x8080808080808080ull;
constexpr usize WORD = sizeof(u64);

// Non-zero when some byte of `w` is zero. May flag a byte above a real zero as well, which
// is harmless: the caller finishes with a byte scan.
HESK_ALWAYS_INLINE u64 has_zero(u64 w) { return (w - LO) & ~w & HI; }

HESK_ALWAYS_INLINE u64 load(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, WORD);
  return w;
}

}  // namespace

Option<usize> memchr_aligned(u8 x, Bytes text) {
  const u8* p = text.ptr;
  const usize len = text.len;
  usize head = (WORD - (reinterpret_cast<uintptr_t>(p) & (WORD - 1))) & (WORD - 1);
  if (head > len) head = len;
  for (usize i = 0; i < head; ++i)
    if (p[i] == x) return i;

  const u64 repeated = LO * x;
  usize offset = head;
  if (len >= 2 * WORD) {
    while (offset <= len - 2 * WORD) {
      u64 a = load(p + offset) ^ repeated;
      u64 b = load(p + offset + WORD) ^ repeated;
      if (has_zero(a) | has_zero(b)) break;
      offset += 2 * WORD;
    }
  }
  for (usize i = offset; i < len; ++i)
    if (p[i] == x) return i;
  return None;
}

Option<usize> memrchr(u8 x, Bytes text) {
  const u8* p = text.ptr;
  const usize len = text.len;
  // The aligned middle [start, end) is a whole number of word pairs.
  usize start = (WORD - (reinterpret_cast<uintptr_t>(p) & (WORD - 1))) & (WORD - 1);
  if (start > len) start = len;
  usize end = start + ((len - start) & ~(2 * WORD - 1));

  for (usize i = len; i > end;)
    if (p[--i] == x) return i;

  const u64 repeated = LO * x;
  usize offset = end;
  while (offset > start) {
    u64 a = load(p + offset - 2 * WORD) ^ repeated;
    u64 b = load(p + offset - WORD) ^ repeated;
    if (has_zero(a) | has_zero(b)) break;
    offset -= 2 * WORD;
  }
  for (usize i = offset; i > 0;)
    if (p[--i] == x) return i;
  return None;
}

}  // namespace keel::slice::memchr
