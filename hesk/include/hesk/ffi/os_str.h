// hesk::ffi::OsString / OsStr: operating-system strings, raw bytes that need not be UTF-8.
// Every operation works on bytes; only display and debug output read them as UTF-8 (lossily).
#pragma once

#include "alloc/string.h"
#include "alloc/vec.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/panic/location.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace hesk::ffi {

class OsString;
class BoxOsStr;
// Borrowed or owned text: what a lossy conversion returns.
using CowStr = ::alloc::borrow::CowStr;
namespace os_str { class Display; }

// A borrowed OS string: any bytes. Must not outlive the bytes it views.
struct HESK_VIEW OsStr {
  keel::Bytes bytes;

  constexpr OsStr() = default;
  constexpr explicit OsStr(keel::Bytes b) : bytes(b) {}
  OsStr(keel::Str s) : bytes(s.as_bytes()) {}
  template <keel::usize N>
  OsStr(const char (&literal)[N]) : bytes(reinterpret_cast<const keel::u8*>(literal), N - 1) {}
  // C strings, C++ strings and views, owned and borrowed library strings: the same bytes,
  // kept alive by the caller.
  template <keel::CharPointer P>
  OsStr(const P& s) : bytes(keel::Str::from_cstr(s).as_bytes()) {}
  template <keel::TextLike S>
    requires(!std::is_same_v<S, keel::Str>)
  OsStr(const S& s) : bytes(keel::text_of(s).as_bytes()) {}
  static OsStr from_bytes(keel::Bytes b) { return OsStr(b); }

  keel::Bytes as_bytes() const { return bytes; }
  keel::Bytes as_encoded_bytes() const { return bytes; }
  keel::usize len() const { return bytes.len; }
  bool is_empty() const { return bytes.len == 0; }

  // The bytes as text when they are valid UTF-8.
  HESK_EXPORT keel::Option<keel::Str> to_str() const;
  // The text with U+FFFD for every invalid sequence; borrows the bytes when they are valid.
  HESK_EXPORT CowStr to_string_lossy() const;
  HESK_EXPORT OsString to_os_string() const;
  // Copies with only the ASCII letters mapped.
  HESK_EXPORT OsString to_ascii_lowercase() const;
  HESK_EXPORT OsString to_ascii_uppercase() const;
  // Replaces the contents of `target` with these bytes, reusing its allocation.
  HESK_EXPORT void clone_into(OsString& target) const;

  // Panics unless `index` may start or end a sub-string: 0, the length, next to an ASCII
  // byte, or at the edge of a valid UTF-8 character.
  HESK_EXPORT void check_public_boundary(keel::usize index, const keel::panic::Location& loc = HESK_CALLER) const;
  // Bytes [start, end), both checked with check_public_boundary.
  HESK_EXPORT OsStr slice_encoded_bytes(keel::usize start, keel::usize end,
                                        const keel::panic::Location& loc = HESK_CALLER) const;

  os_str::Display display() const;
  // Lossy display: valid text is padded as one piece, see the definition for invalid bytes.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // Quoted and escaped; invalid bytes as \xNN.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  friend bool operator==(OsStr a, OsStr b) {
    return a.bytes.len == b.bytes.len && (a.bytes.len == 0 || __builtin_memcmp(a.bytes.ptr, b.bytes.ptr, a.bytes.len) == 0);
  }
  // Byte-wise order.
  friend int compare(OsStr a, OsStr b) {
    keel::usize n = a.bytes.len < b.bytes.len ? a.bytes.len : b.bytes.len;
    int c = n ? __builtin_memcmp(a.bytes.ptr, b.bytes.ptr, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return a.bytes.len == b.bytes.len ? 0 : (a.bytes.len < b.bytes.len ? -1 : 1);
  }
  friend bool operator<(OsStr a, OsStr b) { return compare(a, b) < 0; }
};

namespace os_str {
// Adapter that displays an OS string lossily.
class Display {
 public:
  explicit Display(OsStr s) : s_(s) {}
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return s_.fmt_display(f); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return s_.fmt_debug(f); }

 private:
  OsStr s_;
};
}  // namespace os_str

inline os_str::Display OsStr::display() const { return os_str::Display(*this); }

// An owned OS string: (capacity, pointer, length), the layout of a byte vector.
class HESK_OWNER OsString {
 public:
  OsString() = default;
  explicit OsString(::alloc::Vec<keel::u8>&& v) : inner_(static_cast<::alloc::Vec<keel::u8>&&>(v)) {}
  static OsString from(OsStr s) { return OsString(::alloc::Vec<keel::u8>::from_slice(s.bytes)); }
  static OsString from(::alloc::String&& s) { return OsString(s.into_bytes()); }
  static OsString with_capacity(keel::usize n) { return OsString(::alloc::Vec<keel::u8>::with_capacity(n)); }
  OsString(OsString&&) noexcept = default;
  OsString& operator=(OsString&&) noexcept = default;
  OsString clone() const { return OsString(inner_.clone()); }

  OsStr as_os_str() const HESK_LIFETIMEBOUND { return OsStr(inner_.as_slice()); }
  operator OsStr() const HESK_LIFETIMEBOUND { return as_os_str(); }
  keel::Bytes as_bytes() const HESK_LIFETIMEBOUND { return inner_.as_slice(); }
  keel::Bytes as_encoded_bytes() const HESK_LIFETIMEBOUND { return inner_.as_slice(); }
  keel::usize len() const { return inner_.len(); }
  bool is_empty() const { return inner_.is_empty(); }
  keel::usize capacity() const { return inner_.capacity(); }
  // Appends bytes; `s` may view this string's own buffer.
  HESK_EXPORT void push(OsStr s);
  void push_slice(OsStr s) { push(s); }
  void clear() { inner_.clear(); }
  void truncate(keel::usize n) { inner_.truncate(n); }
  void reserve(keel::usize n) { inner_.reserve(n); }
  HESK_EXPORT void reserve_exact(keel::usize n, const keel::panic::Location& loc = HESK_CALLER);
  void shrink_to_fit() { inner_.shrink_to_fit(); }
  ::alloc::Vec<keel::u8>& as_mut_vec() HESK_LIFETIMEBOUND { return inner_; }
  ::alloc::Vec<keel::u8> into_vec() { return static_cast<::alloc::Vec<keel::u8>&&>(inner_); }

  // The bytes as an owned UTF-8 string when valid; otherwise this string back, unchanged.
  HESK_EXPORT keel::Result<::alloc::String, OsString> into_string() &&;
  // Shrinks the allocation to the length and hands it over.
  HESK_EXPORT BoxOsStr into_boxed_os_str() &&;

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return as_os_str().fmt_debug(f); }

  // The text-sink interface: appends the UTF-8 bytes and never fails.
  static const keel::fmt::WriteVTable WRITE_VTABLE;
  keel::fmt::Sink as_sink() { return keel::fmt::Sink{this, &WRITE_VTABLE}; }
  keel::fmt::Result write_str(keel::Str s) {
    push(OsStr(s));
    return keel::fmt::OK;
  }

  friend bool operator==(const OsString& a, const OsString& b) { return a.as_os_str() == b.as_os_str(); }
  friend bool operator==(const OsString& a, OsStr b) { return a.as_os_str() == b; }
  friend bool operator<(const OsString& a, const OsString& b) { return a.as_os_str() < b.as_os_str(); }

 private:
  static keel::fmt::Result sink_write_str(void* self, const char* p, keel::usize n) {
    return static_cast<OsString*>(self)->write_str(keel::Str(p, n));
  }
  static keel::fmt::Result sink_write_char(void* self, keel::u32 c) {
    return keel::fmt::default_write_char(self, &WRITE_VTABLE, c);
  }
  static keel::fmt::Result sink_write_fmt(void* self, const keel::fmt::Arguments* a) {
    return keel::fmt::write(self, &WRITE_VTABLE, a);
  }
  ::alloc::Vec<keel::u8> inner_;
};

inline constexpr keel::fmt::WriteVTable OsString::WRITE_VTABLE{
    nullptr, sizeof(OsString), alignof(OsString), &OsString::sink_write_str, &OsString::sink_write_char,
    &OsString::sink_write_fmt};

// An owned OS string in an allocation of exactly its length (a boxed OsStr).
class HESK_OWNER BoxOsStr {
 public:
  BoxOsStr() : ptr_(reinterpret_cast<keel::u8*>(1)), len_(0) {}
  // A copy of `s` in a new allocation of exactly its length.
  HESK_EXPORT static BoxOsStr from(OsStr s);
  // The empty box (no allocation).
  static BoxOsStr empty_box() { return BoxOsStr(); }
  BoxOsStr(BoxOsStr&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.release(); }
  BoxOsStr& operator=(BoxOsStr&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      len_ = o.len_;
      o.release();
    }
    return *this;
  }
  BoxOsStr(const BoxOsStr&) = delete;
  BoxOsStr& operator=(const BoxOsStr&) = delete;
  ~BoxOsStr() { reset(); }

  OsStr as_os_str() const HESK_LIFETIMEBOUND { return OsStr(keel::Bytes(ptr_, len_)); }
  operator OsStr() const HESK_LIFETIMEBOUND { return as_os_str(); }
  keel::usize len() const { return len_; }
  HESK_EXPORT OsString into_os_string() &&;

 private:
  friend class OsString;
  BoxOsStr(keel::u8* p, keel::usize n) : ptr_(p), len_(n) {}
  void release() {
    ptr_ = reinterpret_cast<keel::u8*>(1);
    len_ = 0;
  }
  HESK_EXPORT void reset();
  keel::u8* ptr_;
  keel::usize len_;
};

}  // namespace hesk::ffi
