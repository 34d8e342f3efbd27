// libFuzzer target: lossy UTF-8 and UTF-16 conversion against reference decoders: one U+FFFD
// per maximal invalid subsequence (UTF-8), per unpaired surrogate or trailing odd byte
// (UTF-16), and the Utf8Chunks split agreeing with the same maximal subsequences.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc/string.h"
#include "fuzz_util.h"
#include "keel/str/lossy.h"

namespace {

using keel::u32;
// Builds the expected text with small decoders and compares it byte for byte with what
// alloc::String returns. step holds the UTF-8 rule and serves twice: lossy8 builds text from it,
// and the entry point measures the invalid parts of Utf8Chunks with it. For UTF-16 the entry point
// assembles the same input bytes into units in both byte orders and passes them to lossy16. Both
// decoders encode their code points through put.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Encodes without checking for surrogates, which the callers have already filtered out. U+20AC
// becomes E2 82 AC.
void put(std::string& out, u32 c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// One step of UTF-8 decoding at s[i]: the sequence length when valid (cp set), else the
// negated length of the maximal invalid subsequence (at least 1).
int step(const uint8_t* s, size_t n, size_t i, u32& cp) {
  const uint8_t b = s[i];
  if (b < 0x80) return cp = b, 1;
  int need;
  // These bounds apply to the second byte only. The narrowed ones refuse overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4) there, so in E0 80 the lead is invalid alone
  // and 80 is judged next.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b >= 0xE1 && b <= 0xEF) need = 2;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else return -1;
  cp = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
  for (int k = 1; k <= need; ++k) {
    // k counts the lead and the continuation bytes accepted so far, so E2 82 at the end of input
    // is one invalid sequence of length 2.
    if (i + k >= n) return -k;
    const uint8_t c = s[i + k];
    // The offending byte is left out of the length and decoded afresh: E2 82 41 gives one
    // replacement and then "A".
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return -k;
    cp = (cp << 6) | (c & 0x3F);
  }
  return need + 1;
}

std::string lossy8(const uint8_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n;) {
    u32 cp;
    int r = step(s, n, i, cp);
    // step never returns 0, so i advances on each pass and the loop ends.
    if (r > 0) put(out, cp), i += r;
    else out += REPLACEMENT, i += -r;
  }
  return out;
}

std::string lossy16(const std::vector<uint16_t>& u, bool odd_byte) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    u32 c = u[i];
    // Only a high unit directly followed by a low one makes a pair: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. In D800 D800 DC00 the first unit is replaced and the other
    // two pair up.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      put(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += REPLACEMENT;
    } else {
      put(out, c);
    }
  }
  if (odd_byte) out += REPLACEMENT;
  return out;
}

std::string str(keel::Str s) { return std::string(s.ptr, s.len); }

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) snprintf(b, sizeof b, "%02x ", p[i]), s += b;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = hex(data, std::min<size_t>(size, 64));
  std::string want = lossy8(data, size);
  std::string got = str(alloc::String::from_utf8_lossy(keel::Bytes(data, size)).as_str());
  if (got != want) fuzz::fail("from_utf8_lossy", in, hex(reinterpret_cast<const uint8_t*>(got.data()), got.size()),
                              hex(reinterpret_cast<const uint8_t*>(want.data()), want.size()));

  // Chunks: each invalid part is exactly one maximal invalid subsequence.
  keel::str::lossy::Utf8Chunks chunks(keel::Bytes(data, size));
  size_t pos = 0;
  for (auto c = chunks.next(); c.is_some(); c = chunks.next()) {
    pos += c->valid().len;
    const size_t bad = c->invalid().len;
    // An empty invalid part is accepted only when the valid parts have reached the end of the
    // input.
    if (bad == 0) {
      if (pos != size) fuzz::fail("Utf8Chunks", in, "no invalid part at " + std::to_string(pos), "one");
      continue;
    }
    u32 cp;
    // The bounds test keeps step from reading past the input, and the substitute 1 makes an
    // invalid part reported there fail.
    int r = pos < size ? step(data, size, pos, cp) : 1;
    if (r > 0 || size_t(-r) != bad)
      fuzz::fail("Utf8Chunks", in, "invalid length " + std::to_string(bad) + " at " + std::to_string(pos),
                 std::to_string(r > 0 ? 0 : -r));
    pos += bad;
  }
  if (pos != size) fuzz::fail("Utf8Chunks coverage", in, std::to_string(pos), std::to_string(size));

  std::vector<uint16_t> units(size / 2), be(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    units[i / 2] = uint16_t(data[i] | data[i + 1] << 8);
    be[i / 2] = uint16_t(data[i] << 8 | data[i + 1]);
  }
  want = lossy16(units, false);
  got = str(alloc::String::from_utf16_lossy(keel::Slice<const uint16_t>(units.data(), units.size())).as_str());
  if (got != want) fuzz::fail("from_utf16_lossy", in, got, want);
  // The byte-based conversions see a trailing odd byte and owe one more replacement for it; the
  // unit-based one above never receives that byte.
  want = lossy16(units, size % 2);
  got = str(alloc::String::from_utf16le_lossy(keel::Bytes(data, size)).as_str());
  if (got != want) fuzz::fail("from_utf16le_lossy", in, got, want);
  want = lossy16(be, size % 2);
  got = str(alloc::String::from_utf16be_lossy(keel::Bytes(data, size)).as_str());
  if (got != want) fuzz::fail("from_utf16be_lossy", in, got, want);
  return 0;
}
