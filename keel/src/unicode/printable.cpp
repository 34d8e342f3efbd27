// Printability: singleton lists and alternating run lengths for planes 0 and 1, fixed ranges
// above.
#include "keel/unicode/unicode_data.h"

namespace keel::unicode::printable {

namespace {

template <usize U, usize L, usize N>
bool check(u16 x, const u8 (&uppers)[U][2], const u8 (&lowers)[L], const u8 (&normal)[N]) {
  const u8 xupper = u8(x >> 8);
  const u8 xlower = u8(x);
  usize lower_start = 0;
  for (usize i = 0; i < U; ++i) {
    const u8 upper = uppers[i][0];
    const usize lower_end = lower_start + uppers[i][1];
    if (upper == xupper) {
      for (usize j = lower_start; j < lower_end; ++j)
        if (lowers[j] == xlower) return false;
    } else if (upper > xupper) {
      break;
    }
    lower_start = lower_end;
  }
  // Runs alternate printable / not printable, starting printable at the plane's first code
  // point; a length of 0x80 or more takes two bytes (15 bits).
  i32 rest = x;
  bool current = true;
  for (usize i = 0; i < N;) {
    u32 len = normal[i++];
    if (len & 0x80) len = ((len & 0x7F) << 8) | normal[i++];
    rest -= i32(len);
    if (rest < 0) break;
    current = !current;
  }
  return current;
}

struct Range {
  u32 start, end;  // end exclusive
};
// Unassigned or private stretches above plane 1; everything from U+E01F0 up is not printable.
constexpr Range NOT_PRINTABLE_HIGH[] = {
    {0x2A6E0, 0x2A700}, {0x2B73A, 0x2B740}, {0x2B81E, 0x2B820}, {0x2CEA2, 0x2CEB0}, {0x2EBE1, 0x2EBF0},
    {0x2EE5E, 0x2F800}, {0x2FA1E, 0x30000}, {0x3134B, 0x31350}, {0x323B0, 0xE0100},
};
constexpr u32 NOT_PRINTABLE_FROM = 0xE01F0;

}  // namespace

bool is_printable_slow(u32 c) {
  if (c < 0x20) return false;
  if (c < 0x7F) return true;
  if (c < 0x10000) return check(u16(c), SINGLETONS0U, SINGLETONS0L, NORMAL0);
  if (c < 0x20000) return check(u16(c), SINGLETONS1U, SINGLETONS1L, NORMAL1);
  if (c >= NOT_PRINTABLE_FROM) return false;
  for (const Range& r : NOT_PRINTABLE_HIGH)
    if (c >= r.start && c < r.end) return false;
  return true;
}

}  // namespace keel::unicode::printable
