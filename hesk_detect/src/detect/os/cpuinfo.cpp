// The "Features" line of the processor-information text.
#include "hesk_detect/detect/os/cpuinfo.h"

#include "hesk_detect/detect/os/mod.h"
#include "keel/str/converts.h"

namespace hesk_detect::detect::os::cpuinfo {

namespace {

using keel::Str;
using keel::usize;

// White space as the text's trimming knows it: ASCII blanks and controls, and the Unicode
// spaces a UTF-8 text may carry (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
usize space_len_at(Str s, usize i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.len && (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xA0)) return 2;
  if (i + 2 < s.len) {
    unsigned c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    // No lower bound is needed on c2: UTF-8 continuation bytes start at 0x80, so c2 <= 0x8A covers
    // U+2000..U+200A.
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

// Tries start points one, two and three bytes before `end` and accepts one only if the forward
// test yields exactly that length. For a trailing C2 A0, n = 1 sees A0 and gets 0, then n = 2 sees
// C2 and gets 2.
usize space_len_before(Str s, usize end) {
  for (usize n = 1; n <= 3 && n <= end; ++n) {
    if (space_len_at(s, end - n) == n) return n;
  }
  return 0;
}

Str trim(Str s) {
  usize b = 0, e = s.len;
  while (b < e) {
    usize n = space_len_at(s, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    usize n = space_len_before(s.sub(0, e), e);
    if (n == 0) break;
    e -= n;
  }
  return s.sub(b, e);
}

// The position of `sep` in `s` at or after `from`, or s.len.
usize find(Str s, Str sep, usize from) {
  for (usize i = from; i + sep.len <= s.len; ++i)
    if (s.sub(i, i + sep.len) == sep) return i;
  return s.len;
}

}  // namespace

bool CpuInfoField::has(Str name) const {
  if (value_.is_none()) return false;
  Str token = trim(name);
  Str v = *value_;
  usize start = 0;
  for (usize i = 0; i <= v.len; ++i) {
    // Reaching the end closes the last token as a space would: for "fp asimd" the ranges compared
    // are 0..2 and 3..8.
    if (i == v.len || v[i] == ' ') {
      if (v.sub(start, i) == token) return true;
      start = i + 1;
    }
  }
  return false;
}

bool operator==(const CpuInfoField& field, Str s) {
  keel::Option<Str> v = field.value();
  // An absent field equals only a zero-length text; `s` is not trimmed in this case.
  if (v.is_none()) return s.len == 0;
  return trim(s) == *v;
}

keel::Option<CpuInfo> CpuInfo::new_() {
  keel::Option<::alloc::Vec<keel::u8>> bytes = read_file("/proc/cpuinfo");
  if (bytes.is_none()) return keel::None;
  auto text = ::alloc::String::from_utf8(static_cast<::alloc::Vec<keel::u8>&&>(*bytes));
  if (text.is_err()) return keel::None;
  return CpuInfo(static_cast<::alloc::String&&>(text.value()));
}

// The value returned is a view into text_, so this object must outlive its use.
CpuInfoField CpuInfo::features() const {
  Str all = text_.as_str();
  usize start = 0;
  while (start < all.len) {
    // Without a final newline `nl` is all.len, so the last line is still examined and `start` then
    // passes the end.
    usize nl = find(all, "\n", start);
    Str line = all.sub(start, nl);
    start = nl + 1;
    if (line.len > 0 && line[line.len - 1] == '\r') line = line.to(line.len - 1);
    Str t = trim(line);
    if (t.len < 8 || !t.starts_with("Features")) continue;
    usize sep = find(line, ": ", 0);
    if (sep == line.len) return CpuInfoField();
    usize from = sep + 2;
    // A second ": " on the line ends the value; otherwise `next` is line.len and the value runs to
    // the end of the line.
    usize next = find(line, ": ", from);
    return CpuInfoField(trim(line.sub(from, next)));
  }
  return CpuInfoField();
}

}  // namespace hesk_detect::detect::os::cpuinfo
