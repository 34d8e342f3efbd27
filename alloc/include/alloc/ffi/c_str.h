// alloc::ffi::c_str::CString: an owned NUL-terminated byte string in an allocation of exactly
// its length, its boxed form BoxCStr, and the errors of its checked constructors and of its
// conversion into an owned string. Every error that rejects caller bytes hands them back.
#pragma once

#include <compare>
#include <string_view>
#include <type_traits>

#include "alloc/string.h"
#include "alloc/vec.h"
#include "keel/ffi/c_str.h"
#include "keel/fmt/rt.h"
#include "keel/panic/location.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/error.h"

namespace alloc::ffi::c_str {

using keel::usize;
using keel::u8;
using keel::ffi::c_str::CStr;
using keel::ffi::c_str::FromBytesUntilNulError;
using keel::ffi::c_str::FromBytesWithNulError;

class CString;
class BoxCStr;
class IntoStringError;

// Bytes given to CString::new_ that hold a zero byte: its index and the bytes (as a vector).
class NulError {
 public:
  NulError(usize position, Vec<u8>&& bytes) : position_(position), bytes_(static_cast<Vec<u8>&&>(bytes)) {}
  NulError(NulError&&) noexcept = default;
  NulError& operator=(NulError&&) noexcept = default;

  usize nul_position() const { return position_; }
  keel::Bytes as_bytes() const { return bytes_.as_slice(); }
  Vec<u8> into_vec() && { return static_cast<Vec<u8>&&>(bytes_); }

  // "nul byte found in provided data at position: N", unpadded.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // NulError(N, [b0, b1, ...]).
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  usize position_;
  Vec<u8> bytes_;
};

// A vector given to CString::from_vec_with_nul that is not exactly one C string, handed back.
class FromVecWithNulError {
 public:
  enum class Kind : u8 { InteriorNul = 0, NotNulTerminated = 1 };
  FromVecWithNulError(Kind kind, usize position, Vec<u8>&& bytes)
      : kind_(kind), position_(position), bytes_(static_cast<Vec<u8>&&>(bytes)) {}
  FromVecWithNulError(FromVecWithNulError&&) noexcept = default;
  FromVecWithNulError& operator=(FromVecWithNulError&&) noexcept = default;

  Kind kind() const { return kind_; }
  // The interior zero byte's index (0 for NotNulTerminated).
  usize position() const { return position_; }
  keel::Bytes as_bytes() const { return bytes_.as_slice(); }
  Vec<u8> into_bytes() && { return static_cast<Vec<u8>&&>(bytes_); }

  // "data provided contains an interior nul byte at pos N" / "data provided is not nul
  // terminated", unpadded.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // FromVecWithNulError { error_kind: InteriorNul(N) | NotNulTerminated, bytes: [...] }.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  Kind kind_;
  usize position_;
  Vec<u8> bytes_;
};

// The owned C string: (pointer, length), the length counting the NUL; the allocation is exactly
// the length with alignment 1. A moved-from CString owns nothing and reads as the empty C
// string; every operation on it is safe.
class HESK_OWNER CString {
 public:
  // The empty C string in a one-byte allocation.
  HESK_EXPORT CString();
  CString(CString&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.release(); }
  CString& operator=(CString&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      len_ = o.len_;
      o.release();
    }
    return *this;
  }
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  ~CString() { reset(); }

  // A copy of `bytes` with a NUL appended, or the position of the first zero byte in them
  // (the copy handed back). A length of the largest size value fails as an unwrapped None, a
  // capacity above the largest signed size as a capacity overflow.
  HESK_EXPORT static keel::Result<CString, NulError> new_(keel::Bytes bytes, keel::panic::Caller loc = HESK_CALLER);
  static keel::Result<CString, NulError> new_(keel::Str s, keel::panic::Caller loc = HESK_CALLER) {
    return new_(s.as_bytes(), loc);
  }
  static keel::Result<CString, NulError> new_(std::string_view s, keel::panic::Caller loc = HESK_CALLER) {
    return new_(keel::Bytes(reinterpret_cast<const u8*>(s.data()), s.size()), loc);
  }
  // Any other text type (std::string, String): through its string view.
  template <class S>
    requires(std::is_class_v<S> && std::is_convertible_v<const S&, std::string_view>)
  static keel::Result<CString, NulError> new_(const S& s, keel::panic::Caller loc = HESK_CALLER) {
    return new_(std::string_view(s), loc);
  }
  template <usize N>
  static keel::Result<CString, NulError> new_(const char (&literal)[N], keel::panic::Caller loc = HESK_CALLER) {
    return new_(keel::Bytes(reinterpret_cast<const u8*>(literal), N - 1), loc);
  }
  // Takes the vector over (the NUL goes into its spare byte when it has one); a zero byte in
  // it gives the vector back inside the error.
  HESK_EXPORT static keel::Result<CString, NulError> new_(Vec<u8>&& bytes, keel::panic::Caller loc = HESK_CALLER);

  // Appends the NUL without looking for zero bytes; the allocation ends up exactly the length.
  HESK_EXPORT static CString from_vec_unchecked(Vec<u8>&& bytes);
  // The vector when its only zero byte is its last one; otherwise the vector back.
  HESK_EXPORT static keel::Result<CString, FromVecWithNulError> from_vec_with_nul(Vec<u8>&& bytes);
  // The caller guarantees the vector's last byte is its only zero byte.
  HESK_EXPORT static CString from_vec_with_nul_unchecked(Vec<u8>&& bytes);
  // Takes back a pointer from into_raw (the C code may have shortened the string in place).
  HESK_EXPORT static CString from_raw(char* p);
  // A copy of `s` (NUL included) in an allocation of its length.
  HESK_EXPORT static CString from(CStr s);
  CString clone() const { return from(as_c_str()); }

  // Gives up ownership: the pointer for from_raw.
  HESK_EXPORT char* into_raw() &&;
  // The bytes without the NUL as an owned string (the same allocation, the NUL in its spare
  // byte), or this C string back with the reason.
  HESK_EXPORT keel::Result<String, IntoStringError> into_string() &&;
  // The same allocation as a vector without / with the NUL.
  HESK_EXPORT Vec<u8> into_bytes() &&;
  HESK_EXPORT Vec<u8> into_bytes_with_nul() &&;
  HESK_EXPORT BoxCStr into_boxed_c_str() &&;

  CStr as_c_str() const HESK_LIFETIMEBOUND {
    return ptr_ ? CStr::from_bytes_with_nul_unchecked(keel::Bytes(ptr_, len_)) : CStr();
  }
  operator CStr() const HESK_LIFETIMEBOUND { return as_c_str(); }
  const char* as_ptr() const HESK_LIFETIMEBOUND { return as_c_str().as_ptr(); }
  const char* c_str() const HESK_LIFETIMEBOUND { return as_ptr(); }
  keel::Bytes as_bytes() const HESK_LIFETIMEBOUND { return as_c_str().to_bytes(); }
  keel::Bytes as_bytes_with_nul() const HESK_LIFETIMEBOUND { return as_c_str().to_bytes_with_nul(); }
  std::string_view view() const HESK_LIFETIMEBOUND { return as_c_str().view(); }
  usize count_bytes() const { return as_c_str().count_bytes(); }
  bool is_empty() const { return as_c_str().is_empty(); }
  keel::Result<keel::Str, keel::str::Utf8Error> to_str() const { return as_c_str().to_str(); }
  // The text with U+FFFD for each invalid sequence; borrows when the bytes are valid UTF-8.
  HESK_EXPORT borrow::CowStr to_string_lossy() const;

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return as_c_str().fmt_debug(f); }

  friend bool operator==(const CString& a, const CString& b) { return a.as_c_str() == b.as_c_str(); }
  friend bool operator==(const CString& a, CStr b) { return a.as_c_str() == b; }
  friend std::strong_ordering operator<=>(const CString& a, const CString& b) { return a.as_c_str() <=> b.as_c_str(); }

 private:
  friend class BoxCStr;
  friend HESK_EXPORT void clone_into(CStr source, CString& target);
  CString(u8* p, usize n) : ptr_(p), len_(n) {}
  void release() {
    ptr_ = nullptr;
    len_ = 0;
  }
  HESK_EXPORT void reset();
  // Hands the allocation over as (pointer, length), allocating the empty C string first when
  // this one is moved-from.
  u8* take(usize* len);

  u8* ptr_;
  usize len_;
};

// Replaces the contents of `target` with a copy of `source`, reusing the target's allocation
// (grown or shrunk to exactly the source's length). `source` may view `target` itself.
HESK_EXPORT void clone_into(CStr source, CString& target);
inline CString to_owned(CStr s) { return CString::from(s); }
// The text of `s` with U+FFFD for each invalid sequence; borrows when it is valid UTF-8.
HESK_EXPORT borrow::CowStr to_string_lossy(CStr s);

// A C string whose bytes are not UTF-8: the C string (with its NUL) and the reason.
class IntoStringError {
 public:
  IntoStringError(CString&& inner, keel::str::Utf8Error error)
      : inner_(static_cast<CString&&>(inner)), error_(error) {}
  IntoStringError(IntoStringError&&) noexcept = default;
  IntoStringError& operator=(IntoStringError&&) noexcept = default;

  CString into_cstring() && { return static_cast<CString&&>(inner_); }
  CStr as_c_str() const { return inner_.as_c_str(); }
  keel::str::Utf8Error utf8_error() const { return error_; }

  // "C string contained non-utf8 bytes", padded with the placeholder's options.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // IntoStringError { inner: "...", error: Utf8Error { .. } }.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  CString inner_;
  keel::str::Utf8Error error_;
};

// A boxed C string: the same record and allocation as CString, seen as a fixed-size value.
class HESK_OWNER BoxCStr {
 public:
  // The empty C string in a one-byte allocation.
  BoxCStr() : BoxCStr(CString().into_boxed_c_str()) {}
  // A copy of `s` (NUL included) in an allocation of its length.
  static BoxCStr from(CStr s) { return CString::from(s).into_boxed_c_str(); }
  BoxCStr(BoxCStr&&) noexcept = default;
  BoxCStr& operator=(BoxCStr&&) noexcept = default;
  BoxCStr clone() const { return from(as_c_str()); }

  CStr as_c_str() const HESK_LIFETIMEBOUND { return inner_.as_c_str(); }
  operator CStr() const HESK_LIFETIMEBOUND { return as_c_str(); }
  const char* as_ptr() const HESK_LIFETIMEBOUND { return inner_.as_ptr(); }
  CString into_c_string() && { return static_cast<CString&&>(inner_); }

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return as_c_str().fmt_debug(f); }
  friend bool operator==(const BoxCStr& a, const BoxCStr& b) { return a.as_c_str() == b.as_c_str(); }

 private:
  friend class CString;
  explicit BoxCStr(CString&& s) : inner_(static_cast<CString&&>(s)) {}
  CString inner_;
};

}  // namespace alloc::ffi::c_str

namespace alloc::ffi {
using c_str::BoxCStr;
using c_str::CStr;
using c_str::CString;
using c_str::FromBytesUntilNulError;
using c_str::FromBytesWithNulError;
using c_str::FromVecWithNulError;
using c_str::IntoStringError;
using c_str::NulError;
}  // namespace alloc::ffi
