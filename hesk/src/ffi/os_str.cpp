// OS strings: conversions, boundary checks, boxing and the lossy text forms.
#include "hesk/ffi/os_str.h"

#include "alloc/alloc.h"
#include "keel/fmt/num_fn.h"
#include "keel/fmt/traits.h"
#include "keel/panicking.h"
#include "keel/str/converts.h"
#include "keel/str/lossy.h"
#include "keel/str/validations.h"

namespace hesk::ffi {

using keel::u8;
using keel::usize;

namespace {
bool is_utf8(keel::Bytes b) { return keel::str::validations::run_utf8_validation(b).is_ok(); }
// The length of the longest valid UTF-8 prefix.
usize valid_up_to(keel::Bytes b) {
  // On failure the error already carries the length of the valid prefix, so nothing is scanned
  // twice.
  auto r = keel::str::validations::run_utf8_validation(b);
  return r.is_ok() ? b.len : r.error().valid_up_to();
}
}  // namespace

keel::Option<keel::Str> OsStr::to_str() const { return keel::str::from_utf8(bytes).ok(); }

CowStr OsStr::to_string_lossy() const { return ::alloc::String::from_utf8_lossy(bytes); }

OsString OsStr::to_os_string() const { return OsString::from(*this); }

namespace {
// Works on a copy and changes only ASCII letters. Bytes of 0x80 and above match neither range, so
// multi-byte characters and the length stay as they were.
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
  // The range runs to the capacity, not the length, so it covers the target's whole buffer. An
  // empty view has no bytes to protect and takes the ordinary path.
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

// The slow part of the boundary check: a valid character starts at `index`, or one of 2 to
// 4 bytes ends there.
bool is_utf8_edge(keel::Bytes b, usize index) {
  // Four bytes hold the longest character, so only the first one in the window must be complete:
  // C3 A9 E2 82 has a valid prefix of 2 and passes.
  keel::Bytes after = b.from(index);
  if (after.len > 4) after = after.to(4);
  if (after.len && valid_up_to(after) != 0) return true;
  // Starts at 2 because the caller has already accepted an ASCII byte before `index`; `n <= index`
  // keeps the subtraction from wrapping.
  for (usize n = 2; n <= 4 && n <= index; ++n)
    if (is_utf8(b.sub(index - n, index))) return true;
  return false;
}

}  // namespace

void OsStr::check_public_boundary(usize index, const keel::panic::Location& loc) const {
  if (index == 0 || index == bytes.len) return;
  // ASCII on either side settles it without decoding. In 61 C3 A9, index 1 passes here, while
  // index 2 goes on to is_utf8_edge and panics, as A9 starts no character and 61 C3 is not valid.
  if (index < bytes.len && (bytes[index - 1] < 0x80 || bytes[index] < 0x80)) return;
  // Must come before is_utf8_edge, which slices from `index`.
  if (index > bytes.len) keel::panicking::panic("mid > len", loc);
  if (!is_utf8_edge(bytes, index)) not_a_boundary(index, loc);
}

OsStr OsStr::slice_encoded_bytes(usize start, usize end, const keel::panic::Location& loc) const {
  check_public_boundary(start, loc);
  check_public_boundary(end, loc);  // also rejects end > len
  // Both ends can be boundaries and still be reversed, such as 3 and 1.
  if (start > end) keel::slice::index::slice_index_order_fail(start, end, loc);
  return OsStr(bytes.sub(start, end));
}

keel::fmt::Result OsStr::fmt_display(keel::fmt::Formatter& f) const { return keel::fmt::display_text_bytes(bytes, f); }

keel::fmt::Result OsStr::fmt_debug(keel::fmt::Formatter& f) const { return keel::str::lossy::Debug{bytes}.fmt_debug(f); }

// ---- OsString ----

void OsString::push(OsStr s) {
  const u8* base = inner_.data();
  if (s.bytes.len && s.bytes.ptr >= base && s.bytes.ptr < base + inner_.capacity()) {
    // The bytes live in this buffer, which growing may move: re-derive them afterwards.
    usize offset = usize(s.bytes.ptr - base);
    inner_.reserve(s.bytes.len);
    s = OsStr(keel::Bytes(inner_.data() + offset, s.bytes.len));
  }
  // For an aliased source the room was reserved above, so this append need not move the buffer it
  // reads from.
  inner_.extend_from_slice(s.bytes);
}

void OsString::reserve_exact(usize n, const keel::panic::Location& loc) {
  auto r = inner_.try_reserve_exact(n);
  if (r.is_err()) ::alloc::raw_vec::handle_error(r.error(), loc);
}

keel::Result<::alloc::String, OsString> OsString::into_string() && {
  // Validation comes before either move, so a failure hands the caller the original bytes back;
  // success reuses the buffer without checking again.
  if (!is_utf8(inner_.as_slice())) return keel::Err(static_cast<OsString&&>(*this));
  return keel::Ok(::alloc::String::from_utf8_unchecked(static_cast<::alloc::Vec<u8>&&>(inner_)));
}

BoxOsStr OsString::into_boxed_os_str() && {
  // The box keeps only a pointer and a length, and reset frees with that length as the allocation
  // size, so spare capacity must go first.
  inner_.shrink_to_fit();
  usize len;
  ::alloc::raw_vec::RawVecInner raw = inner_.into_raw_parts(&len);
  if (len == 0) return BoxOsStr();
  return BoxOsStr(static_cast<u8*>(raw.ptr), len);
}

// ---- BoxOsStr ----

BoxOsStr BoxOsStr::from(OsStr s) {
  // Length 0 stands for no allocation; reset relies on this and frees nothing then.
  if (s.bytes.len == 0) return BoxOsStr();
  u8* p = static_cast<u8*>(__vorn_alloc(s.bytes.len, 1));
  if (!p) ::alloc::alloc::handle_alloc_error(::alloc::alloc::Layout{s.bytes.len, 1});
  __builtin_memcpy(p, s.bytes.ptr, s.bytes.len);
  return BoxOsStr(p, s.bytes.len);
}

OsString BoxOsStr::into_os_string() && {
  if (len_ == 0) return OsString();
  ::alloc::raw_vec::RawVecInner raw{len_, ptr_};
  // Read before release gives up the fields. The same number serves as capacity and length, since
  // a box's buffer is exactly `len_` bytes.
  usize len = len_;
  release();
  return OsString(::alloc::Vec<u8>::from_raw_parts(raw, len));
}

void BoxOsStr::reset() {
  // Size and alignment 1 match the request made in `from`.
  if (len_) __vorn_dealloc(ptr_, len_, 1);
  release();
}

}  // namespace hesk::ffi
