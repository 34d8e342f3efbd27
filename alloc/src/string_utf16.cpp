// Owned strings from UTF-16: units in native order, or bytes in a given byte order.
#include "alloc/string.h"
#include "keel/char/decode.h"

namespace alloc {

namespace {

constexpr keel::u32 REPLACEMENT = 0xFFFD;

// Decodes units got(0..n) into `out`; false at the first unpaired surrogate when `lossy` is
// off, otherwise each unpaired surrogate becomes U+FFFD.
template <class Get>
bool decode_into(String& out, keel::usize n, Get get, bool lossy) {
  keel::usize i = 0;
  while (i < n) {
    const keel::u32 u = get(i++);
    if (!keel::char_::is_surrogate(u)) {
      out.push(u);
      continue;
    }
    if (keel::char_::is_high_surrogate(u) && i < n) {
      const keel::u32 low = get(i);
      if (keel::char_::is_low_surrogate(low)) {
        ++i;
        out.push(keel::char_::combine_surrogates(u, low));
        continue;
      }
    }
    // Unpaired: the unit after a high surrogate (if any) is decoded on its own.
    if (!lossy) return false;
    out.push(REPLACEMENT);
  }
  return true;
}

inline keel::u16 load_le(const keel::u8* p) { return keel::u16(p[0] | (p[1] << 8)); }
inline keel::u16 load_be(const keel::u8* p) { return keel::u16((p[0] << 8) | p[1]); }

constexpr bool HOST_LITTLE_ENDIAN = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The units of `bytes` (an even prefix of them) in the given order: whole aligned 16-bit
// loads when the address allows, byte-wise assembly otherwise.
bool decode_bytes(String& out, keel::Bytes bytes, bool little, bool lossy) {
  const keel::usize n = bytes.len / 2;
  const keel::u8* p = bytes.ptr;
  if ((reinterpret_cast<uintptr_t>(p) & 1) == 0) {
    const keel::u16* units = reinterpret_cast<const keel::u16*>(__builtin_assume_aligned(p, 2));
    if (little == HOST_LITTLE_ENDIAN) return decode_into(out, n, [&](keel::usize i) { return keel::u32(units[i]); }, lossy);
    return decode_into(out, n, [&](keel::usize i) { return keel::u32(__builtin_bswap16(units[i])); }, lossy);
  }
  if (little) return decode_into(out, n, [&](keel::usize i) { return keel::u32(load_le(p + 2 * i)); }, lossy);
  return decode_into(out, n, [&](keel::usize i) { return keel::u32(load_be(p + 2 * i)); }, lossy);
}

keel::Result<String, FromUtf16Error> strict_bytes(keel::Bytes bytes, bool little) {
  if (bytes.len % 2 != 0) return keel::Err(FromUtf16Error{});
  String out = String::with_capacity(bytes.len / 2);
  if (!decode_bytes(out, bytes, little, false)) return keel::Err(FromUtf16Error{});
  return keel::Ok(static_cast<String&&>(out));
}

String lossy_bytes(keel::Bytes bytes, bool little) {
  String out = String::with_capacity(bytes.len / 2);
  decode_bytes(out, bytes, little, true);
  if (bytes.len % 2 != 0) out.push(REPLACEMENT);
  return out;
}

}  // namespace

keel::Result<String, FromUtf16Error> String::from_utf16(keel::Slice<const keel::u16> units) {
  String out = with_capacity(units.len);
  if (!decode_into(out, units.len, [&](keel::usize i) { return keel::u32(units.ptr[i]); }, false))
    return keel::Err(FromUtf16Error{});
  return keel::Ok(static_cast<String&&>(out));
}

String String::from_utf16_lossy(keel::Slice<const keel::u16> units) {
  String out = with_capacity(units.len);
  decode_into(out, units.len, [&](keel::usize i) { return keel::u32(units.ptr[i]); }, true);
  return out;
}

keel::Result<String, FromUtf16Error> String::from_utf16le(keel::Bytes bytes) { return strict_bytes(bytes, true); }
keel::Result<String, FromUtf16Error> String::from_utf16be(keel::Bytes bytes) { return strict_bytes(bytes, false); }
String String::from_utf16le_lossy(keel::Bytes bytes) { return lossy_bytes(bytes, true); }
String String::from_utf16be_lossy(keel::Bytes bytes) { return lossy_bytes(bytes, false); }

keel::fmt::Result FromUtf16Error::fmt_display(keel::fmt::Formatter& f) const {
  return f.write_str("invalid utf-16: lone surrogate found");
}

}  // namespace alloc
