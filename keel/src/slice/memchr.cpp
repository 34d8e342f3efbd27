// Byte search: 16-byte vector compares on targets with a baseline vector unit (SSE2 on x86_64,
// Advanced SIMD on aarch64), the two-word zero-byte test elsewhere.
//
// Every load stays inside the span (the vector paths finish with one overlapping load of the
// span's last or first 16 bytes), so the scans are clean under AddressSanitizer.
#include "keel/slice/memchr.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace keel::slice::memchr {

namespace {

#if defined(__SSE2__) || defined(__aarch64__)
#define HESK_MEMCHR_VECTOR 1

constexpr usize VEC = 16;

#if defined(__SSE2__)
typedef char V __attribute__((vector_size(16), aligned(16)));
typedef char VU __attribute__((vector_size(16), aligned(1)));

HESK_ALWAYS_INLINE V splat(u8 x) { return V{} + static_cast<char>(x); }
HESK_ALWAYS_INLINE V load_aligned(const u8* p) { return *reinterpret_cast<const V*>(p); }
HESK_ALWAYS_INLINE V load_unaligned(const u8* p) { return *reinterpret_cast<const VU*>(p); }
HESK_ALWAYS_INLINE V equal(V a, V b) { return a == b; }
HESK_ALWAYS_INLINE V either(V a, V b) { return a | b; }
HESK_ALWAYS_INLINE bool any(V v) { return __builtin_ia32_pmovmskb128(v) != 0; }
// Bit i set when byte i of `v` is all ones; one bit per byte.
HESK_ALWAYS_INLINE u64 byte_mask(V v) { return static_cast<u32>(__builtin_ia32_pmovmskb128(v)); }
constexpr u32 BITS_PER_BYTE = 1;
#else
typedef uint8x16_t V;

HESK_ALWAYS_INLINE V splat(u8 x) { return vdupq_n_u8(x); }
HESK_ALWAYS_INLINE V load_aligned(const u8* p) { return vld1q_u8(p); }
HESK_ALWAYS_INLINE V load_unaligned(const u8* p) { return vld1q_u8(p); }
HESK_ALWAYS_INLINE V equal(V a, V b) { return vceqq_u8(a, b); }
HESK_ALWAYS_INLINE V either(V a, V b) { return vorrq_u8(a, b); }
HESK_ALWAYS_INLINE bool any(V v) { return vmaxvq_u8(v) != 0; }
// Four bits per byte: the narrowing shift keeps the middle nibble of every 16-bit lane.
HESK_ALWAYS_INLINE u64 byte_mask(V v) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
}
constexpr u32 BITS_PER_BYTE = 4;
#endif

HESK_ALWAYS_INLINE usize first_in(V hits) {
  return static_cast<usize>(__builtin_ctzll(byte_mask(hits))) / BITS_PER_BYTE;
}
HESK_ALWAYS_INLINE usize last_in(V hits) {
  return static_cast<usize>(63 - __builtin_clzll(byte_mask(hits))) / BITS_PER_BYTE;
}

#else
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
#endif

}  // namespace

#if HESK_MEMCHR_VECTOR

namespace {

// K aligned vectors compared at once, tested with one combined mask.
template <usize K>
struct Block {
  V hits[K];

  HESK_ALWAYS_INLINE Block(const u8* at, V needle) {
#pragma GCC unroll 8
    for (usize i = 0; i < K; ++i) hits[i] = equal(load_aligned(at + i * VEC), needle);
  }
  HESK_ALWAYS_INLINE bool any_hit() const {
    V m[K];
#pragma GCC unroll 8
    for (usize i = 0; i < K; ++i) m[i] = hits[i];
#pragma GCC unroll 8
    for (usize width = K / 2; width > 0; width /= 2)
#pragma GCC unroll 8
      for (usize i = 0; i < width; ++i) m[i] = either(m[i], m[i + width]);
    return any(m[0]);
  }
  // Only when any_hit().
  HESK_ALWAYS_INLINE usize first() const {
#pragma GCC unroll 8
    for (usize i = 0; i + 1 < K; ++i)
      if (any(hits[i])) return i * VEC + first_in(hits[i]);
    return (K - 1) * VEC + first_in(hits[K - 1]);
  }
  HESK_ALWAYS_INLINE usize last() const {
#pragma GCC unroll 8
    for (usize i = K - 1; i > 0; --i)
      if (any(hits[i])) return i * VEC + last_in(hits[i]);
    return last_in(hits[0]);
  }
};

// Spans of 16 to 64 bytes: four unaligned vectors, two from the start and two ending at the
// end (for 32 bytes or fewer the same two twice), overlapping in the middle. Bytes in an
// overlap are only reached when the vectors before them had no hit.
struct ShortSpan {
  usize at[4];
  V hits[4];

  HESK_ALWAYS_INLINE ShortSpan(const u8* p, usize len, V needle)
      : at{0, len > 2 * VEC ? VEC : len - VEC, len > 2 * VEC ? len - 2 * VEC : 0, len - VEC} {
#pragma GCC unroll 4
    for (usize i = 0; i < 4; ++i) hits[i] = equal(load_unaligned(p + at[i]), needle);
  }
  // One bit per byte: the four masks fit one word, each placed at its offset.
  HESK_ALWAYS_INLINE u64 word() const {
    u64 m = 0;
#pragma GCC unroll 4
    for (usize i = 0; i < 4; ++i) m |= byte_mask(hits[i]) << at[i];
    return m;
  }
  HESK_ALWAYS_INLINE bool any_hit() const { return any(either(either(hits[0], hits[1]), either(hits[2], hits[3]))); }
  HESK_ALWAYS_INLINE Option<usize> first() const {
    if constexpr (BITS_PER_BYTE == 1) {
      const u64 m = word();
      if (m == 0) return None;
      return static_cast<usize>(__builtin_ctzll(m));
    }
    if (!any_hit()) return None;
#pragma GCC unroll 4
    for (usize i = 0; i < 3; ++i)
      if (any(hits[i])) return at[i] + first_in(hits[i]);
    return at[3] + first_in(hits[3]);
  }
  HESK_ALWAYS_INLINE Option<usize> last() const {
    if constexpr (BITS_PER_BYTE == 1) {
      const u64 m = word();
      if (m == 0) return None;
      return static_cast<usize>(63 - __builtin_clzll(m));
    }
    if (!any_hit()) return None;
#pragma GCC unroll 4
    for (usize i = 3; i > 0; --i)
      if (any(hits[i])) return at[i] + last_in(hits[i]);
    return last_in(hits[0]);
  }
};

}  // namespace

Option<usize> memchr_aligned(u8 x, Bytes text) {
  const u8* const p = text.ptr;
  const usize len = text.len;
  if (len < VEC) {
    for (usize i = 0; i < len; ++i)
      if (p[i] == x) return i;
    return None;
  }
  const V needle = splat(x);
  if (len <= 4 * VEC) return ShortSpan(p, len, needle).first();
  V hits = equal(load_unaligned(p), needle);
  if (any(hits)) return first_in(hits);

  // From the first aligned address past the start; the bytes skipped were in the first load.
  usize offset = VEC - (reinterpret_cast<uintptr_t>(p) & (VEC - 1));
  while (offset + 8 * VEC <= len) {
    const Block<8> block(p + offset, needle);
    if (block.any_hit()) return offset + block.first();
    offset += 8 * VEC;
  }
  if (offset + 4 * VEC <= len) {
    const Block<4> block(p + offset, needle);
    if (block.any_hit()) return offset + block.first();
    offset += 4 * VEC;
  }
  while (offset + VEC <= len) {
    hits = equal(load_aligned(p + offset), needle);
    if (any(hits)) return offset + first_in(hits);
    offset += VEC;
  }
  if (offset < len) {
    // The last 16 bytes overlap bytes already known not to match.
    hits = equal(load_unaligned(p + len - VEC), needle);
    if (any(hits)) return len - VEC + first_in(hits);
  }
  return None;
}

Option<usize> memrchr(u8 x, Bytes text) {
  const u8* const p = text.ptr;
  const usize len = text.len;
  if (len < VEC) {
    for (usize i = len; i > 0;)
      if (p[--i] == x) return i;
    return None;
  }
  const V needle = splat(x);
  if (len <= 4 * VEC) return ShortSpan(p, len, needle).last();
  V hits = equal(load_unaligned(p + len - VEC), needle);
  if (any(hits)) return len - VEC + last_in(hits);

  // The first aligned address at or above the last load's start: [end, len) is searched, and
  // end < len, so every aligned block below it lies inside the span.
  usize end = len - VEC;
  end += (VEC - ((reinterpret_cast<uintptr_t>(p) + end) & (VEC - 1))) & (VEC - 1);
  while (end >= 8 * VEC) {
    const usize base = end - 8 * VEC;
    const Block<8> block(p + base, needle);
    if (block.any_hit()) return base + block.last();
    end = base;
  }
  if (end >= 4 * VEC) {
    const usize base = end - 4 * VEC;
    const Block<4> block(p + base, needle);
    if (block.any_hit()) return base + block.last();
    end = base;
  }
  while (end >= VEC) {
    end -= VEC;
    hits = equal(load_aligned(p + end), needle);
    if (any(hits)) return end + last_in(hits);
  }
  if (end > 0) {
    // The first 16 bytes overlap bytes already known not to match.
    hits = equal(load_unaligned(p), needle);
    if (any(hits)) return last_in(hits);
  }
  return None;
}

#else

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

#endif

}  // namespace keel::slice::memchr
