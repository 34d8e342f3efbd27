// alloc::String: an owned, growable UTF-8 string, and its text-sink table.
#pragma once

#include <compare>
#include <string_view>

#include "alloc/vec.h"
#include "keel/fmt/rt.h"
#include "keel/result.h"
#include "keel/str/error.h"
#include "keel/str/str.h"

namespace alloc {

class String;
class BoxStr;
namespace borrow {
class CowStr;
}

// Bytes that String::from_utf8 rejected, handed back with the reason.
class FromUtf8Error {
 public:
  FromUtf8Error(Vec<keel::u8>&& bytes, keel::str::Utf8Error error)
      : bytes_(static_cast<Vec<keel::u8>&&>(bytes)), error_(error) {}
  keel::Bytes as_bytes() const { return bytes_.as_slice(); }
  Vec<keel::u8> into_bytes() { return static_cast<Vec<keel::u8>&&>(bytes_); }
  keel::str::Utf8Error utf8_error() const { return error_; }
  // The bytes with each invalid sequence replaced by U+FFFD.
  HESK_EXPORT String into_utf8_lossy();
  // The Display of the Utf8Error.
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return error_.fmt_display(f); }

 private:
  Vec<keel::u8> bytes_;
  keel::str::Utf8Error error_;
};

// A lone surrogate in UTF-16 input: "invalid utf-16: lone surrogate found".
struct FromUtf16Error {
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
};

class HESK_OWNER String {
 public:
  using usize = keel::usize;

  constexpr String() = default;
  static String with_capacity(usize n, keel::panic::Caller loc = HESK_CALLER) { return String(Capacity{n}, loc); }
  // A copy of `s` whose capacity equals its length.
  static String from(keel::Str s) {
    String out = with_capacity(s.len);
    out.push_str(s);
    return out;
  }
  // Takes bytes the caller has checked to be UTF-8.
  static String from_utf8_unchecked(Vec<keel::u8>&& bytes) {
    String s;
    s.vec_ = static_cast<Vec<keel::u8>&&>(bytes);
    return s;
  }
  // UTF-8 and UTF-16 constructors. The checked UTF-8 one takes the vector over unchanged when
  // it is valid; the lossy ones put one U+FFFD in place of each invalid sequence or unpaired
  // surrogate (and of a trailing odd byte in the byte-order forms).
  HESK_EXPORT static keel::Result<String, FromUtf8Error> from_utf8(Vec<keel::u8>&& bytes);
  HESK_EXPORT static borrow::CowStr from_utf8_lossy(keel::Bytes bytes);
  HESK_EXPORT static String from_utf8_lossy_owned(Vec<keel::u8>&& bytes);
  HESK_EXPORT static keel::Result<String, FromUtf16Error> from_utf16(keel::Slice<const keel::u16> units);
  HESK_EXPORT static String from_utf16_lossy(keel::Slice<const keel::u16> units);
  HESK_EXPORT static keel::Result<String, FromUtf16Error> from_utf16le(keel::Bytes bytes);
  HESK_EXPORT static keel::Result<String, FromUtf16Error> from_utf16be(keel::Bytes bytes);
  HESK_EXPORT static String from_utf16le_lossy(keel::Bytes bytes);
  HESK_EXPORT static String from_utf16be_lossy(keel::Bytes bytes);

  String(String&&) noexcept = default;
  String& operator=(String&&) noexcept = default;
  String clone() const { return from_utf8_unchecked(vec_.clone()); }

  usize len() const { return vec_.len(); }
  usize capacity() const { return vec_.capacity(); }
  bool is_empty() const { return vec_.is_empty(); }
  keel::Str as_str() const HESK_LIFETIMEBOUND { return keel::Str(reinterpret_cast<const char*>(vec_.data()), vec_.len()); }
  operator keel::Str() const HESK_LIFETIMEBOUND { return as_str(); }
  operator std::string_view() const HESK_LIFETIMEBOUND { return std::string_view(as_str().ptr, len()); }
  keel::Bytes as_bytes() const HESK_LIFETIMEBOUND { return vec_.as_slice(); }
  Vec<keel::u8>& as_mut_vec() HESK_LIFETIMEBOUND { return vec_; }
  Vec<keel::u8> into_bytes() { return static_cast<Vec<keel::u8>&&>(vec_); }
  // Shrinks the allocation to exactly the length and hands it over (no copy).
  BoxStr into_boxed_str() &&;
  // Borrowed text is copied into an allocation of exactly its length; owned text is taken over.
  static String from(borrow::CowStr&& s);

  void push_str(keel::Str s) { vec_.extend_from_slice(keel::Bytes(reinterpret_cast<const keel::u8*>(s.ptr), s.len)); }
  // Appends the UTF-8 encoding of the scalar value `c` (U+FFFD for a value that is none, so
  // the string stays valid UTF-8).
  void push(keel::u32 c) {
    keel::u8 buf[4];
    usize n;
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) { buf[0] = keel::u8(c); n = 1; }
    else if (c < 0x800) { buf[0] = keel::u8(0xC0 | (c >> 6)); buf[1] = keel::u8(0x80 | (c & 0x3F)); n = 2; }
    else if (c < 0x10000) {
      buf[0] = keel::u8(0xE0 | (c >> 12)); buf[1] = keel::u8(0x80 | ((c >> 6) & 0x3F));
      buf[2] = keel::u8(0x80 | (c & 0x3F)); n = 3;
    } else {
      buf[0] = keel::u8(0xF0 | (c >> 18)); buf[1] = keel::u8(0x80 | ((c >> 12) & 0x3F));
      buf[2] = keel::u8(0x80 | ((c >> 6) & 0x3F)); buf[3] = keel::u8(0x80 | (c & 0x3F)); n = 4;
    }
    vec_.extend_from_slice(keel::Bytes(buf, n));
  }
  void clear() { vec_.clear(); }
  void truncate(usize n) { vec_.truncate(n); }
  void reserve(usize n) { vec_.reserve(n); }

  friend bool operator==(const String& a, const String& b) { return a.as_str() == b.as_str(); }
  friend bool operator==(const String& a, keel::Str b) { return a.as_str() == b; }
  // Byte-wise order, which for UTF-8 is the order of the code points.
  friend std::strong_ordering operator<=>(const String& a, const String& b) { return compare(a.as_str(), b.as_str()) <=> 0; }
  friend std::strong_ordering operator<=>(const String& a, keel::Str b) { return compare(a.as_str(), b) <=> 0; }

  // Appending and concatenation: `s += "x"`, `std::move(s) + t`, `a + b` (a copy of a).
  String& operator+=(keel::Str s) {
    push_str(s);
    return *this;
  }
  friend String operator+(String&& a, keel::Str b) {
    a.push_str(b);
    return static_cast<String&&>(a);
  }
  friend String operator+(const String& a, keel::Str b) {
    String out = with_capacity(a.len() + b.len);
    out.push_str(a.as_str());
    out.push_str(b);
    return out;
  }

  // The sink table: appending never fails.
  static const keel::fmt::WriteVTable WRITE_VTABLE;
  keel::fmt::Sink as_sink() { return keel::fmt::Sink{this, &WRITE_VTABLE}; }

 private:
  // The vector is made in place: moving in a freshly allocated one would read its fields
  // back whole right after the allocation wrote them, a copy that waits on the stores.
  struct Capacity {
    usize n;
  };
  String(Capacity c, keel::panic::Caller loc) : vec_(Vec<keel::u8>::with_capacity(c.n, loc)) {}

  static keel::fmt::Result sink_write_str(void* self, const char* p, usize n) {
    static_cast<String*>(self)->push_str(keel::Str(p, n));
    return keel::fmt::OK;
  }
  static keel::fmt::Result sink_write_char(void* self, keel::u32 c) {
    static_cast<String*>(self)->push(c);
    return keel::fmt::OK;
  }
  static keel::fmt::Result sink_write_fmt(void* self, const keel::fmt::Arguments* a) {
    return keel::fmt::write(self, &WRITE_VTABLE, a);
  }
  Vec<keel::u8> vec_;
};

// An owned string in an allocation of exactly its length (a boxed string view).
class HESK_OWNER BoxStr {
 public:
  BoxStr() = default;
  // A copy of `s` in an allocation of exactly its length.
  static BoxStr from(keel::Str s) { return String::from(s).into_boxed_str(); }
  BoxStr(BoxStr&&) noexcept = default;
  BoxStr& operator=(BoxStr&&) noexcept = default;
  BoxStr clone() const { return from(as_str()); }

  keel::usize len() const { return vec_.len(); }
  bool is_empty() const { return vec_.is_empty(); }
  keel::Str as_str() const HESK_LIFETIMEBOUND { return keel::Str(reinterpret_cast<const char*>(vec_.data()), vec_.len()); }
  operator keel::Str() const HESK_LIFETIMEBOUND { return as_str(); }
  keel::Bytes as_bytes() const HESK_LIFETIMEBOUND { return vec_.as_slice(); }
  // The same allocation as an owned string with capacity = length.
  String into_string() && { return String::from_utf8_unchecked(static_cast<Vec<keel::u8>&&>(vec_)); }

  friend bool operator==(const BoxStr& a, const BoxStr& b) { return a.as_str() == b.as_str(); }
  friend bool operator==(const BoxStr& a, keel::Str b) { return a.as_str() == b; }

 private:
  friend class String;
  explicit BoxStr(Vec<keel::u8>&& v) : vec_(static_cast<Vec<keel::u8>&&>(v)) {}
  Vec<keel::u8> vec_;  // capacity == length
};

inline BoxStr String::into_boxed_str() && {
  vec_.shrink_to_fit();
  return BoxStr(static_cast<Vec<keel::u8>&&>(vec_));
}

namespace borrow {
// Text that is borrowed, or an owned string (the copy-on-write string).
class HESK_OWNER CowStr {
 public:
  static CowStr borrowed(keel::Str s) { return CowStr(s); }
  static CowStr owned(String&& s) { return CowStr(static_cast<String&&>(s)); }
  CowStr(CowStr&&) noexcept = default;
  CowStr& operator=(CowStr&&) noexcept = default;

  bool is_borrowed() const { return !is_owned_; }
  bool is_owned() const { return is_owned_; }
  keel::Str as_str() const HESK_LIFETIMEBOUND { return is_owned_ ? owned_.as_str() : borrowed_; }
  operator keel::Str() const HESK_LIFETIMEBOUND { return as_str(); }
  String into_owned() && { return is_owned_ ? static_cast<String&&>(owned_) : String::from(borrowed_); }
  // Appending: an empty left side becomes the right side (its own buffer freed), an empty
  // right side changes nothing, otherwise a borrowed left side first becomes owned with room
  // for both. `s` may view this string's own text.
  CowStr& operator+=(keel::Str s) {
    if (as_str().is_empty()) {
      *this = borrowed(s);
    } else if (!s.is_empty()) {
      make_owned(s.len);
      owned_.push_str(s);
    }
    return *this;
  }
  // As above; an empty left side takes the right side over unchanged (borrowed or owned).
  CowStr& operator+=(CowStr&& s) {
    if (as_str().is_empty()) {
      if (this != &s) *this = static_cast<CowStr&&>(s);
    } else if (!s.as_str().is_empty()) {
      make_owned(s.as_str().len);
      owned_.push_str(s.as_str());
    }
    return *this;
  }
  CowStr& operator+=(const CowStr& s) { return *this += s.as_str(); }

 private:
  explicit CowStr(keel::Str s) : borrowed_(s), is_owned_(false) {}
  void make_owned(keel::usize extra) {
    if (is_owned_) return;
    String o = String::with_capacity(borrowed_.len + extra);
    o.push_str(borrowed_);
    owned_ = static_cast<String&&>(o);
    is_owned_ = true;
  }
  explicit CowStr(String&& s) : owned_(static_cast<String&&>(s)), is_owned_(true) {}
  keel::Str borrowed_;
  String owned_;
  bool is_owned_;
};
}  // namespace borrow

inline String String::from(borrow::CowStr&& s) { return static_cast<borrow::CowStr&&>(s).into_owned(); }

inline constexpr keel::fmt::WriteVTable String::WRITE_VTABLE{
    nullptr, sizeof(String), alignof(String), &String::sink_write_str, &String::sink_write_char,
    &String::sink_write_fmt};

}  // namespace alloc

// Owned strings print wherever string views do.
#include "keel/fmt/traits.h"

namespace keel::fmt {

template <>
struct Display<alloc::String> {
  static Result fmt(const alloc::String& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<alloc::String> {
  static Result fmt(const alloc::String& s, Formatter& f) { return debug_str(s.as_str(), f); }
};
template <>
struct Display<alloc::BoxStr> {
  static Result fmt(const alloc::BoxStr& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<alloc::BoxStr> {
  static Result fmt(const alloc::BoxStr& s, Formatter& f) { return debug_str(s.as_str(), f); }
};
// Borrowed or owned, the text prints the same.
template <>
struct Display<alloc::borrow::CowStr> {
  static Result fmt(const alloc::borrow::CowStr& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<alloc::borrow::CowStr> {
  static Result fmt(const alloc::borrow::CowStr& s, Formatter& f) { return debug_str(s.as_str(), f); }
};

}  // namespace keel::fmt
