// Lookups over the generated skip lists and bit sets, and the per-character case conversions.
#include "keel/unicode/unicode_data.h"

namespace keel::unicode::unicode_data {

namespace {

constexpr u32 MAX_CODE_POINT = 0x10FFFF;
constexpr u32 CODE_POINT_MASK = (1u << 21) - 1;

// Run headers: low 21 bits the code point where the next run starts (so the run index of c is
// the number of headers at or below c), high 11 bits the run's first index in `offsets`. The
// last offset of a run stands for an interval that reaches the next header and is never read.
template <usize R, usize O>
bool skip_search(u32 c, const u32 (&runs)[R], const u8 (&offsets)[O]) {
  if (c > MAX_CODE_POINT) return false;
  const u32 key = c << 11;
  usize lo = 0, hi = R;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (u32(runs[mid] << 11) <= key) lo = mid + 1;
    else hi = mid;
  }
  // The last header holds U+110000, so lo < R here.
  usize idx = runs[lo] >> 21;
  const usize end = lo + 1 < R ? usize(runs[lo + 1] >> 21) : O;
  const u32 prev = lo > 0 ? runs[lo - 1] & CODE_POINT_MASK : 0;
  const u32 total = c - prev;
  u32 sum = 0;
  for (usize left = end - idx - 1; left > 0; --left) {
    sum += offsets[idx];
    if (sum > total) break;
    ++idx;
  }
  return idx & 1;
}

// Word indices below the canonical count name a canonical word; the others a mapping pair
// (canonical index, transformation: bit 6 inverts, bit 7 shifts right instead of rotating
// left, bits 0-5 the amount).
template <usize M, usize I, usize C, usize P>
bool bitset_search(u32 c, const u8 (&chunk_map)[M], const u8 (&chunks)[I][16], const u64 (&canonical)[C],
                   const u8 (&mapping)[P][2]) {
  const u32 chunk_map_idx = c >> 10;
  if (chunk_map_idx >= M) return false;
  const u8 word_idx = chunks[chunk_map[chunk_map_idx]][(c >> 6) & 15];
  u64 word;
  if (word_idx < C) {
    word = canonical[word_idx];
  } else {
    const u8* m = mapping[word_idx - C];
    word = canonical[m[0]];
    const u8 how = m[1];
    if (how & 0x40) word = ~word;
    const unsigned amount = how & 0x3F;
    if (how & 0x80) word >>= amount;
    else word = amount ? (word << amount) | (word >> (64 - amount)) : word;
  }
  return (word >> (c & 63)) & 1;
}

template <usize N>
const u32* find_mapping(u32 c, const u32 (&table)[N][2]) {
  if (c < table[0][0] || c > table[N - 1][0]) return nullptr;
  usize lo = 0, n = N;
  // Branch-free halving: the comparison compiles to a conditional move.
  while (n > 1) {
    usize half = n / 2;
    lo = table[lo + half][0] <= c ? lo + half : lo;
    n -= half;
  }
  return table[lo][0] == c ? table[lo] : nullptr;
}

}  // namespace

namespace alphabetic {
bool lookup(u32 c) { return skip_search(c, SHORT_OFFSET_RUNS, OFFSETS); }
}
namespace case_ignorable {
bool lookup(u32 c) { return skip_search(c, SHORT_OFFSET_RUNS, OFFSETS); }
}
namespace cased {
bool lookup(u32 c) { return skip_search(c, SHORT_OFFSET_RUNS, OFFSETS); }
}
namespace grapheme_extend {
bool lookup_slow(u32 c) { return skip_search(c, SHORT_OFFSET_RUNS, OFFSETS); }
}
namespace n {
bool lookup(u32 c) { return skip_search(c, SHORT_OFFSET_RUNS, OFFSETS); }
}
namespace lowercase {
bool lookup(u32 c) {
  return bitset_search(c, BITSET_CHUNKS_MAP, BITSET_INDEX_CHUNKS, BITSET_CANONICAL, BITSET_MAPPING);
}
}  // namespace lowercase
namespace uppercase {
bool lookup(u32 c) {
  return bitset_search(c, BITSET_CHUNKS_MAP, BITSET_INDEX_CHUNKS, BITSET_CANONICAL, BITSET_MAPPING);
}
}  // namespace uppercase

namespace conversions {

CaseMapping to_lower_slow(u32 c) {
  if (c < 0x80) return to_lower(c);
  if (c < DIRECT_END) {
    const u16 m = LOWERCASE_DIRECT[c - DIRECT_START];
    if (m != DIRECT_EXPANSION) return CaseMapping{{m ? u32(m) : c, 0, 0}};
  }
  const u32* e = find_mapping(c, LOWERCASE_TABLE);
  if (!e) return CaseMapping{{c, 0, 0}};
  // The one multi-character lower-case mapping: U+0130 to 'i' and U+0307.
  if (e[1] & MULTI_FLAG) return CaseMapping{{'i', 0x307, 0}};
  return CaseMapping{{e[1], 0, 0}};
}

CaseMapping to_upper_slow(u32 c) {
  if (c < 0x80) return to_upper(c);
  if (c < DIRECT_END) {
    const u16 m = UPPERCASE_DIRECT[c - DIRECT_START];
    if (m != DIRECT_EXPANSION) return CaseMapping{{m ? u32(m) : c, 0, 0}};
  }
  const u32* e = find_mapping(c, UPPERCASE_TABLE);
  if (!e) return CaseMapping{{c, 0, 0}};
  if (e[1] & MULTI_FLAG) {
    const u32* m = UPPERCASE_TABLE_MULTI[e[1] & ((1u << 22) - 1)];
    return CaseMapping{{m[0], m[1], m[2]}};
  }
  return CaseMapping{{e[1], 0, 0}};
}

}  // namespace conversions

}  // namespace keel::unicode::unicode_data
