// Character counting, a machine word at a time over the aligned middle of the text.
#include "keel/str/count.h"

namespace keel::str::count {

namespace {

constexpr usize WORD_BYTES = sizeof(u64);
constexpr usize UNROLL_INNER = 4;
// Each byte lane of the accumulator gains at most 1 per word: 192 words keep it below 256.
constexpr usize CHUNK_WORDS = 192;
constexpr u64 LSB = 0x0101010101010101ull;

inline u64 load_word(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

// One in each byte lane that holds a byte other than a continuation byte (10xxxxxx).
inline u64 non_continuation_marks(u64 w) { return ((~w >> 7) | (w >> 6)) & LSB; }

// Adds the byte lanes: pair them into 16-bit lanes, then one multiplication sums those into
// the top 16 bits.
inline usize sum_lanes(u64 lanes) {
  const u64 pairs = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
  return usize((pairs * 0x0001000100010001ull) >> 48);
}

}  // namespace

usize do_count_chars(Str s) {
  const u8* p = reinterpret_cast<const u8*>(s.ptr);
  const usize len = s.len;
  if (len < 32) return char_count_general_case(p, len);
  const usize head = (WORD_BYTES - (reinterpret_cast<uintptr_t>(p) & (WORD_BYTES - 1))) & (WORD_BYTES - 1);
  const usize words = (len - head) / WORD_BYTES;
  const usize tail_start = head + words * WORD_BYTES;
  usize total = char_count_general_case(p, head) + char_count_general_case(p + tail_start, len - tail_start);
  const u8* body = p + head;
  usize left = words;
  while (left > 0) {
    const usize chunk = left < CHUNK_WORDS ? left : CHUNK_WORDS;
    u64 lanes = 0;
    usize k = 0;
    for (; k + UNROLL_INNER <= chunk; k += UNROLL_INNER) {
      lanes += non_continuation_marks(load_word(body + (k + 0) * WORD_BYTES));
      lanes += non_continuation_marks(load_word(body + (k + 1) * WORD_BYTES));
      lanes += non_continuation_marks(load_word(body + (k + 2) * WORD_BYTES));
      lanes += non_continuation_marks(load_word(body + (k + 3) * WORD_BYTES));
    }
    for (; k < chunk; ++k) lanes += non_continuation_marks(load_word(body + k * WORD_BYTES));
    total += sum_lanes(lanes);
    body += chunk * WORD_BYTES;
    left -= chunk;
  }
  return total;
}

}  // namespace keel::str::count
