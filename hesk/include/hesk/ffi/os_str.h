// hesk::ffi::OsString / OsStr: operating-system strings, raw bytes that need not be UTF-8.
#pragma once

#include "alloc/vec.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace hesk::ffi {

// A borrowed OS string: any bytes.
struct OsStr {
  keel::Bytes bytes;

  constexpr OsStr() = default;
  constexpr explicit OsStr(keel::Bytes b) : bytes(b) {}
  OsStr(keel::Str s) : bytes(s.as_bytes()) {}
  keel::Bytes as_bytes() const { return bytes; }
  keel::usize len() const { return bytes.len; }
  bool is_empty() const { return bytes.len == 0; }
  friend bool operator==(OsStr a, OsStr b) {
    return a.bytes.len == b.bytes.len && (a.bytes.len == 0 || __builtin_memcmp(a.bytes.ptr, b.bytes.ptr, a.bytes.len) == 0);
  }
};

// An owned OS string: (capacity, pointer, length), the layout of a byte vector.
class OsString {
 public:
  OsString() = default;
  explicit OsString(::alloc::Vec<keel::u8>&& v) : inner_(static_cast<::alloc::Vec<keel::u8>&&>(v)) {}
  static OsString from(OsStr s) { return OsString(::alloc::Vec<keel::u8>::from_slice(s.bytes)); }
  OsString(OsString&&) noexcept = default;
  OsString& operator=(OsString&&) noexcept = default;
  OsString clone() const { return OsString(inner_.clone()); }

  OsStr as_os_str() const { return OsStr(inner_.as_slice()); }
  operator OsStr() const { return as_os_str(); }
  keel::Bytes as_bytes() const { return inner_.as_slice(); }
  keel::usize len() const { return inner_.len(); }
  keel::usize capacity() const { return inner_.capacity(); }
  void push(OsStr s) { inner_.extend_from_slice(s.bytes); }
  ::alloc::Vec<keel::u8>& as_mut_vec() { return inner_; }
  ::alloc::Vec<keel::u8> into_vec() { return static_cast<::alloc::Vec<keel::u8>&&>(inner_); }

  friend bool operator==(const OsString& a, const OsString& b) { return a.as_os_str() == b.as_os_str(); }
  friend bool operator==(const OsString& a, OsStr b) { return a.as_os_str() == b; }

 private:
  ::alloc::Vec<keel::u8> inner_;
};

}  // namespace hesk::ffi
