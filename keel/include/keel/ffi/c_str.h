// keel::ffi::c_str::CStr: a borrowed NUL-terminated byte string, and the errors of its checked
// constructors.
#pragma once

#include <compare>
#include <string_view>

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/slice/memchr.h"
#include "keel/str/error.h"
#include "keel/str/str.h"

namespace keel::ffi::c_str {

// Why a byte span is not exactly one C string: a zero byte before the last index, or no zero
// byte at all.
struct FromBytesWithNulError {
  enum class Kind : u8 { InteriorNul = 0, NotNulTerminated = 1 };
  Kind kind;
  usize position;  // the interior zero byte's index; 0 for NotNulTerminated

  static constexpr FromBytesWithNulError interior_nul(usize p) { return {Kind::InteriorNul, p}; }
  static constexpr FromBytesWithNulError not_nul_terminated() { return {Kind::NotNulTerminated, 0}; }
  constexpr bool operator==(const FromBytesWithNulError&) const = default;

  // "data provided contains an interior nul byte at byte pos N" / "data provided is not nul
  // terminated", unpadded.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // InteriorNul { position: N } / NotNulTerminated.
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// A byte span without any zero byte.
struct FromBytesUntilNulError {
  constexpr bool operator==(const FromBytesUntilNulError&) const = default;
  // "data provided does not contain a nul", unpadded.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // FromBytesUntilNulError(()).
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// The index of the first zero byte: a byte loop under 16 bytes, the word-wise search above.
HESK_ALWAYS_INLINE Option<usize> find_nul(Bytes bytes) { return slice::memchr::memchr(0, bytes); }

// A borrowed C string: (pointer, length) where the length counts the terminating NUL, the last
// byte is 0 and no other byte is. Must not outlive the bytes it views.
class HESK_VIEW CStr {
 public:
  // The empty C string (one NUL byte).
  constexpr CStr() : ptr_(""), len_(1) {}

  // The span when its only zero byte is its last one.
  static Result<CStr, FromBytesWithNulError> from_bytes_with_nul(Bytes bytes) {
    Option<usize> nul = find_nul(bytes);
    if (nul.is_none()) return Err(FromBytesWithNulError::not_nul_terminated());
    if (*nul + 1 != bytes.len) return Err(FromBytesWithNulError::interior_nul(*nul));
    return Ok(CStr(reinterpret_cast<const char*>(bytes.ptr), bytes.len));
  }
  // The span up to and including its first zero byte; the rest is ignored.
  static Result<CStr, FromBytesUntilNulError> from_bytes_until_nul(Bytes bytes) {
    Option<usize> nul = find_nul(bytes);
    if (nul.is_none()) return Err(FromBytesUntilNulError{});
    return Ok(CStr(reinterpret_cast<const char*>(bytes.ptr), *nul + 1));
  }
  // The caller guarantees the invariant (last byte 0, no other 0).
  static CStr from_bytes_with_nul_unchecked(Bytes bytes) {
    return CStr(reinterpret_cast<const char*>(bytes.ptr), bytes.len);
  }
  // The C string that starts at `p`, up to its first NUL.
  static CStr from_ptr(const char* p) { return CStr(p, __builtin_strlen(p) + 1); }

  const char* as_ptr() const { return ptr_; }
  const char* c_str() const { return ptr_; }
  // The length without the NUL.
  usize count_bytes() const { return len_ - 1; }
  bool is_empty() const { return len_ == 1; }
  Bytes to_bytes() const { return Bytes(reinterpret_cast<const u8*>(ptr_), len_ - 1); }
  Bytes to_bytes_with_nul() const { return Bytes(reinterpret_cast<const u8*>(ptr_), len_); }
  // The bytes without the NUL, whatever their encoding.
  std::string_view view() const { return std::string_view(ptr_, len_ - 1); }

  // The bytes without the NUL as text, or where they stop being UTF-8.
  HESK_EXPORT Result<Str, str::Utf8Error> to_str() const;

  // A double quote, the bytes without the NUL through the ASCII byte escape, a double quote.
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

  friend bool operator==(CStr a, CStr b) { return a.view() == b.view(); }
  // Byte-wise order of the contents (the NUL sorts below every other byte).
  friend std::strong_ordering operator<=>(CStr a, CStr b) { return a.view() <=> b.view(); }

 private:
  constexpr CStr(const char* p, usize n) : ptr_(p), len_(n) {}
  const char* ptr_;
  usize len_;
};

}  // namespace keel::ffi::c_str

namespace keel::ffi {
using c_str::CStr;
using c_str::FromBytesUntilNulError;
using c_str::FromBytesWithNulError;
}  // namespace keel::ffi
