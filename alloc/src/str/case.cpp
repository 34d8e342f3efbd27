// Whole-text case conversion: 16 ASCII bytes per step at the start, then character by
// character with the final-sigma rule for lower-casing.
#include "alloc/str/case.h"

#include "keel/str/validations.h"
#include "keel/unicode/unicode_data.h"

namespace alloc::str {

namespace {

using keel::u16;
using keel::u32;
using keel::u64;
using keel::u8;
using keel::usize;
namespace conv = keel::unicode::unicode_data::conversions;

// Multiplying ONES by a byte value copies it into all eight lanes of a word; HIGHS selects each
// lane's top bit, set only in non-ASCII bytes.
constexpr u64 ONES = 0x0101010101010101ull;
constexpr u64 HIGHS = 0x8080808080808080ull;
constexpr usize ASCII_STEP = 16;
// The most bytes one character's mapping can take: three characters of four bytes.
constexpr usize MAX_MAPPED_BYTES = 12;
constexpr u32 CAPITAL_SIGMA = 0x3A3;
constexpr u32 SMALL_SIGMA = 0x3C3;
constexpr u32 FINAL_SIGMA = 0x3C2;

// Going through memcpy lets p have any alignment. Byte order does not matter, since each byte
// changes within its own lane and is stored back the same way.
inline u64 load_word(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}
inline void store_word(u8* p, u64 w) { __builtin_memcpy(p, &w, sizeof w); }

// For a word of ASCII bytes: the 0x20 bit of each byte in [lo, hi].
inline u64 case_bits(u64 w, u8 lo, u8 hi) {
  // The sums set a lane's top bit when its byte is at least lo, or above hi, so the xor leaves it
  // set only within the range. For 'A', 0x41 + 0x3F gives 0x80 but 0x41 + 0x25 only 0x66; 0x80 >>
  // 2 is then 0x20. ASCII bytes keep both sums below 0x100, so no carry reaches the next lane.
  const u64 ge_lo = w + ONES * (0x80 - lo);
  const u64 gt_hi = w + ONES * (0x7F - hi);
  return ((ge_lo ^ gt_hi) & HIGHS) >> 2;
}

// Does no bounds check: the caller must have room for up to four bytes. 0x3C3 becomes CF 83.
inline u8* put_utf8(u8* d, u32 c) {
  if (c < 0x80) {
    *d++ = u8(c);
  } else if (c < 0x800) {
    *d++ = u8(0xC0 | (c >> 6));
    *d++ = u8(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *d++ = u8(0xE0 | (c >> 12));
    *d++ = u8(0x80 | ((c >> 6) & 0x3F));
    *d++ = u8(0x80 | (c & 0x3F));
  } else {
    *d++ = u8(0xF0 | (c >> 18));
    *d++ = u8(0x80 | ((c >> 12) & 0x3F));
    *d++ = u8(0x80 | ((c >> 6) & 0x3F));
    *d++ = u8(0x80 | (c & 0x3F));
  }
  return d;
}

// Decodes the character at p (valid UTF-8), advancing p.
inline u32 decode(const u8*& p, const u8* end) { return *keel::str::validations::next_code_point(&p, end); }

// The final-sigma test for the capital sigma occupying s[at, after).
bool is_final_sigma(const u8* begin, const u8* at, const u8* after, const u8* end) {
  const u8* p = at;
  bool cased_before = false;
  for (keel::Option<u32> c = keel::str::validations::next_code_point_reverse(&p, begin); c.is_some();
       c = keel::str::validations::next_code_point_reverse(&p, begin)) {
    if (keel::unicode::unicode_data::case_ignorable::lookup_fast(*c)) continue;
    cased_before = keel::unicode::unicode_data::cased::lookup_fast(*c);
    break;
  }
  // A sigma with no cased letter before it, such as one standing alone, takes the small form.
  if (!cased_before) return false;
  const u8* q = after;
  for (keel::Option<u32> c = keel::str::validations::next_code_point(&q, end); c.is_some();
       c = keel::str::validations::next_code_point(&q, end)) {
    if (keel::unicode::unicode_data::case_ignorable::lookup_fast(*c)) continue;
    return !keel::unicode::unicode_data::cased::lookup_fast(*c);
  }
  return true;
}

template <bool Lower>
String convert(keel::Str s) {
  String out = String::with_capacity(s.len);
  Vec<u8>& v = out.as_mut_vec();
  const u8* const begin = reinterpret_cast<const u8*>(s.ptr);
  const u8* const end = begin + s.len;
  const u8* p = begin;
  u8* d = v.data();
  // Output advances in step with input here, so the initial capacity of s.len is enough without a
  // check.
  while (usize(end - p) >= ASCII_STEP) {
    const u64 a = load_word(p), b = load_word(p + 8);
    if ((a | b) & HIGHS) break;
    if constexpr (Lower) {
      store_word(d, a | case_bits(a, 'A', 'Z'));
      store_word(d + 8, b | case_bits(b, 'A', 'Z'));
    } else {
      store_word(d, a & ~case_bits(a, 'a', 'z'));
      store_word(d + 8, b & ~case_bits(b, 'a', 'z'));
    }
    p += ASCII_STEP;
    d += ASCII_STEP;
  }
  u8* base = v.data();
  u8* limit = base + v.capacity();
  while (p < end) {
    // One check per character covers its longest mapping, so the writes below need none.
    if (HESK_UNLIKELY(usize(limit - d) < MAX_MAPPED_BYTES)) {
      const usize len = usize(d - base);
      // The length must count the bytes written so far before reserve runs, and all three pointers
      // are rebuilt because the buffer may move.
      v.set_len(len);
      v.reserve(MAX_MAPPED_BYTES);
      base = v.data();
      d = base + len;
      limit = base + v.capacity();
    }
    const u8 b = *p;
    // The subtraction wraps for bytes below the letter range, so a single compare tests both ends.
    if (b < 0x80) {
      *d++ = Lower ? u8(b | (u8(b - 'A') < 26 ? 0x20 : 0)) : u8(b & ~(u8(b - 'a') < 26 ? 0x20 : 0));
      ++p;
      continue;
    }
    const u8* at = p;
    const u32 c = decode(p, end);
    if (Lower && c == CAPITAL_SIGMA) {
      // The test reads the source text around the sigma, not the converted output.
      d = put_utf8(d, is_final_sigma(begin, at, p, end) ? FINAL_SIGMA : SMALL_SIGMA);
      continue;
    }
    if (c < conv::DIRECT_END) {
      // Two-byte characters map through the direct table, except the few expansions.
      const u16 m = (Lower ? conv::LOWERCASE_DIRECT : conv::UPPERCASE_DIRECT)[c - conv::DIRECT_START];
      if (m != conv::DIRECT_EXPANSION) {
        // A zero entry means the character maps to itself.
        d = put_utf8(d, m ? u32(m) : c);
        continue;
      }
    }
    // Unused trailing places in chars are zero, so the first zero ends the mapping.
    const conv::CaseMapping m = Lower ? conv::to_lower_slow(c) : conv::to_upper_slow(c);
    d = put_utf8(d, m.chars[0]);
    if (m.chars[1]) {
      d = put_utf8(d, m.chars[1]);
      if (m.chars[2]) d = put_utf8(d, m.chars[2]);
    }
  }
  const usize len = usize(d - base);
  v.set_len(len);
  return out;
}

}  // namespace

String to_lowercase(keel::Str s) { return convert<true>(s); }
String to_uppercase(keel::Str s) { return convert<false>(s); }

}  // namespace alloc::str
