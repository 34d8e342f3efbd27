// OS strings: conversions, boundary checks, boxing and the lossy text forms.
#include "hesk/ffi/os_str.h"

#include "alloc/alloc.h"
#include "hesk/src/ffi/escape_debug.h"
#include "hesk/src/ffi/utf8_chunks.h"
#include "keel/fmt/num_fn.h"
#include "keel/panicking.h"

namespace hesk::ffi {

using keel::u8;
using keel::usize;

keel::Option<keel::Str> OsStr::to_str() const {
  if (!detail::is_valid_utf8(bytes)) return keel::None;
  return keel::Str::from_utf8_unchecked(bytes);
}

CowStr OsStr::to_string_lossy() const {
  if (detail::is_valid_utf8(bytes)) return CowStr(keel::Str::from_utf8_unchecked(bytes));
  ::alloc::String out = ::alloc::String::with_capacity(bytes.len);
  detail::Utf8Chunks chunks(bytes);
  while (auto c = chunks.next()) {
    out.push_str(c->valid);
    if (c->invalid.len) out.push(0xFFFD);
  }
  return CowStr(static_cast<::alloc::String&&>(out));
}

OsString OsStr::to_os_string() const { return OsString::from(*this); }

namespace {
OsString map_ascii(keel::Bytes b, bool upper) {
  auto v = ::alloc::Vec<u8>::from_slice(b);
  for (u8& c : v) {
    if (upper && c >= 'a' && c <= 'z') c = u8(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = u8(c + 32);
  }
  return OsString(static_cast<::alloc::Vec<u8>&&>(v));
}
}  // namespace

OsString OsStr::to_ascii_lowercase() const { return map_ascii(bytes, false); }
OsString OsStr::to_ascii_uppercase() const { return map_ascii(bytes, true); }

void OsStr::clone_into(OsString& target) const {
  const u8* base = target.as_bytes().ptr;
  if (bytes.len && bytes.ptr >= base && bytes.ptr < base + target.capacity()) {
    // A view of the target itself: copy before the target's bytes change.
    target = OsString::from(*this);
    return;
  }
  target.clear();
  target.push(*this);
}

namespace {

[[noreturn]] HESK_COLD void not_a_boundary(usize index, const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[] = {"byte index ", " is not an OsStr boundary"};
  const keel::fmt::FormatArg args[] = {keel::fmt::FormatArg::from_value(&index, keel::fmt::num::display_usize)};
  keel::fmt::Arguments a{PIECES, 2, args, 1, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}

[[noreturn]] HESK_COLD void slice_order_fail(usize start, usize end, const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[] = {"slice index starts at ", " but ends at "};
  const keel::fmt::FormatArg args[] = {keel::fmt::FormatArg::from_value(&start, keel::fmt::num::display_usize),
                                       keel::fmt::FormatArg::from_value(&end, keel::fmt::num::display_usize)};
  keel::fmt::Arguments a{PIECES, 2, args, 2, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}

// The slow part of the boundary check: a valid character starts at `index`, or one of 2 to
// 4 bytes ends there.
bool is_utf8_edge(keel::Bytes b, usize index) {
  keel::Bytes after = b.from(index);
  if (after.len > 4) after = after.to(4);
  if (after.len && detail::valid_up_to(after) != 0) return true;
  for (usize n = 2; n <= 4 && n <= index; ++n)
    if (detail::is_valid_utf8(b.sub(index - n, index))) return true;
  return false;
}

}  // namespace

void OsStr::check_public_boundary(usize index, const keel::panic::Location& loc) const {
  if (index == 0 || index == bytes.len) return;
  if (index < bytes.len && (bytes[index - 1] < 0x80 || bytes[index] < 0x80)) return;
  if (index > bytes.len) keel::panicking::panic("mid > len", loc);
  if (!is_utf8_edge(bytes, index)) not_a_boundary(index, loc);
}

OsStr OsStr::slice_encoded_bytes(usize start, usize end, const keel::panic::Location& loc) const {
  check_public_boundary(start, loc);
  check_public_boundary(end, loc);  // also rejects end > len
  if (start > end) slice_order_fail(start, end, loc);
  return OsStr(bytes.sub(start, end));
}

keel::fmt::Result OsStr::fmt_display(keel::fmt::Formatter& f) const {
  if (bytes.len == 0) return f.pad("");
  detail::Utf8Chunks chunks(bytes);
  while (auto c = chunks.next()) {
    // Only a final valid run is padded: padding needs the whole text at once.
    if (c->invalid.len == 0) return f.pad(c->valid);
    if (f.write_str(c->valid).is_err() || f.write_char(0xFFFD).is_err()) return keel::fmt::ERR;
  }
  return keel::fmt::OK;
}

keel::fmt::Result OsStr::fmt_debug(keel::fmt::Formatter& f) const {
  if (f.write_char('"').is_err()) return keel::fmt::ERR;
  detail::Utf8Chunks chunks(bytes);
  while (auto c = chunks.next()) {
    const u8* p = reinterpret_cast<const u8*>(c->valid.ptr);
    for (usize i = 0; i < c->valid.len;) {
      // Decode one character of the valid run.
      u8 b = p[i];
      keel::u32 ch;
      usize n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (n == 1) ch = b;
      else if (n == 2) ch = keel::u32(b & 0x1F) << 6 | (p[i + 1] & 0x3F);
      else if (n == 3) ch = keel::u32(b & 0x0F) << 12 | keel::u32(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
      else
        ch = keel::u32(b & 0x07) << 18 | keel::u32(p[i + 1] & 0x3F) << 12 | keel::u32(p[i + 2] & 0x3F) << 6 |
             (p[i + 3] & 0x3F);
      if (detail::write_escaped_debug_char(f, ch).is_err()) return keel::fmt::ERR;
      i += n;
    }
    for (usize i = 0; i < c->invalid.len; ++i) {
      u8 b = c->invalid[i];
      char esc[4] = {'\\', 'x', "0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 0xF]};
      if (f.write_str(keel::Str(esc, 4)).is_err()) return keel::fmt::ERR;
    }
  }
  return f.write_char('"');
}

// ---- OsString ----

void OsString::push(OsStr s) {
  const u8* base = inner_.data();
  if (s.bytes.len && s.bytes.ptr >= base && s.bytes.ptr < base + inner_.capacity()) {
    // The bytes live in this buffer, which growing may move: re-derive them afterwards.
    usize offset = usize(s.bytes.ptr - base);
    inner_.reserve(s.bytes.len);
    s = OsStr(keel::Bytes(inner_.data() + offset, s.bytes.len));
  }
  inner_.extend_from_slice(s.bytes);
}

void OsString::reserve_exact(usize n, const keel::panic::Location& loc) {
  auto r = inner_.try_reserve_exact(n);
  if (r.is_err()) ::alloc::raw_vec::handle_error(r.error(), loc);
}

keel::Result<::alloc::String, OsString> OsString::into_string() && {
  if (!detail::is_valid_utf8(inner_.as_slice())) return keel::Err(static_cast<OsString&&>(*this));
  return keel::Ok(::alloc::String::from_utf8_unchecked(static_cast<::alloc::Vec<u8>&&>(inner_)));
}

BoxOsStr OsString::into_boxed_os_str() && {
  inner_.shrink_to_fit();
  usize len;
  ::alloc::raw_vec::RawVecInner raw = inner_.into_raw_parts(&len);
  if (len == 0) return BoxOsStr();
  return BoxOsStr(static_cast<u8*>(raw.ptr), len);
}

// ---- BoxOsStr ----

BoxOsStr BoxOsStr::from(OsStr s) {
  if (s.bytes.len == 0) return BoxOsStr();
  u8* p = static_cast<u8*>(__vorn_alloc(s.bytes.len, 1));
  if (!p) ::alloc::alloc::handle_alloc_error(::alloc::alloc::Layout{s.bytes.len, 1});
  __builtin_memcpy(p, s.bytes.ptr, s.bytes.len);
  return BoxOsStr(p, s.bytes.len);
}

OsString BoxOsStr::into_os_string() && {
  if (len_ == 0) return OsString();
  ::alloc::raw_vec::RawVecInner raw{len_, ptr_};
  usize len = len_;
  release();
  return OsString(::alloc::Vec<u8>::from_raw_parts(raw, len));
}

void BoxOsStr::reset() {
  if (len_) __vorn_dealloc(ptr_, len_, 1);
  release();
}

}  // namespace hesk::ffi
