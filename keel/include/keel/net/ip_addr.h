// keel::net::ip_addr: IPv4 and IPv6 addresses (octets in network order), their text syntax
// and their canonical text form.
#pragma once

#include <compare>
#include <string_view>
#include <type_traits>

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/net/parser.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace keel::net::ip_addr {

using parser::AddrParseError;

// Stores IPv4 and IPv6 addresses as plain octet arrays, first octet most significant, and wraps
// the two in a tagged union for code that takes either family. Text input converges on each
// class's parse_ascii: a Str arrives through its bytes, other string types through this function,
// which views the caller's characters rather than copying them. Equality and ordering go through
// to_bits, so addresses compare as numbers whatever the host byte order. The union class picks a
// member by its tag and forwards to that family's methods.
inline Bytes bytes_of(std::string_view s) { return Bytes(reinterpret_cast<const u8*>(s.data()), s.size()); }

// Text that is not a keel::Str: std::string_view, std::string, literals, C strings.
template <class S>
concept TextLike = std::is_convertible_v<const S&, std::string_view> && !std::is_same_v<S, Str>;

// Declared ahead because Ipv4Addr's conversions return it by value; their bodies follow once both
// classes are complete.
class Ipv6Addr;

class Ipv4Addr {
 public:
  // The longest text form, "255.255.255.255".
  static constexpr usize MAX_TEXT = 15;

  constexpr Ipv4Addr() : octets_{0, 0, 0, 0} {}
  constexpr Ipv4Addr(u8 a, u8 b, u8 c, u8 d) : octets_{a, b, c, d} {}
  static constexpr Ipv4Addr from_octets(const u8 (&o)[4]) { return Ipv4Addr(o[0], o[1], o[2], o[3]); }
  // The address as a host-order number: 127.0.0.1 is 0x7f000001.
  static constexpr Ipv4Addr from_bits(u32 bits) {
    // Each cast keeps only the low 8 bits of the shifted value, so 0x7f000001 gives 0x7f, 0, 0, 1.
    return Ipv4Addr(u8(bits >> 24), u8(bits >> 16), u8(bits >> 8), u8(bits));
  }
  constexpr u32 to_bits() const {
    // The octets are widened to u32 before shifting; as a promoted signed int, a first octet of
    // 128 or more would not fit after << 24.
    return u32(octets_[0]) << 24 | u32(octets_[1]) << 16 | u32(octets_[2]) << 8 | u32(octets_[3]);
  }
  // Returns a reference to the array itself, so the length 4 stays in the type and the reference
  // lives only as long as the address.
  constexpr const u8 (&octets() const)[4] { return octets_; }

  // Only declared here, since the class is still incomplete; the constexpr definitions come after
  // both classes.
  static const Ipv4Addr LOCALHOST;
  static const Ipv4Addr UNSPECIFIED;
  static const Ipv4Addr BROADCAST;

  constexpr bool is_unspecified() const { return to_bits() == 0; }
  constexpr bool is_loopback() const { return octets_[0] == 127; }
  constexpr bool is_private() const {
    // The mask keeps the high four bits of the second octet, so 172.16 to 172.31 match (31 & 0xf0
    // is 16) while 172.32 gives 32 and does not.
    return octets_[0] == 10 || (octets_[0] == 172 && (octets_[1] & 0xf0) == 16) ||
           (octets_[0] == 192 && octets_[1] == 168);
  }
  constexpr bool is_link_local() const { return octets_[0] == 169 && octets_[1] == 254; }
  // Accepts first octets 224 to 239: 239 & 0xf0 is 224, but 240 stays 240.
  constexpr bool is_multicast() const { return (octets_[0] & 0xf0) == 224; }
  constexpr bool is_broadcast() const { return to_bits() == 0xffffffffu; }
  // ::a.b.c.d and ::ffff:a.b.c.d.
  constexpr Ipv6Addr to_ipv6_compatible() const;
  constexpr Ipv6Addr to_ipv6_mapped() const;

  constexpr Ipv4Addr& operator&=(const Ipv4Addr& o) {
    for (usize i = 0; i < 4; ++i) octets_[i] &= o.octets_[i];
    return *this;
  }
  constexpr Ipv4Addr& operator|=(const Ipv4Addr& o) {
    for (usize i = 0; i < 4; ++i) octets_[i] |= o.octets_[i];
    return *this;
  }
  friend constexpr Ipv4Addr operator&(Ipv4Addr a, const Ipv4Addr& b) { return a &= b; }
  friend constexpr Ipv4Addr operator|(Ipv4Addr a, const Ipv4Addr& b) { return a |= b; }
  friend constexpr bool operator==(const Ipv4Addr& a, const Ipv4Addr& b) { return a.to_bits() == b.to_bits(); }
  friend constexpr std::strong_ordering operator<=>(const Ipv4Addr& a, const Ipv4Addr& b) {
    return a.to_bits() <=> b.to_bits();
  }

  // Four decimal octets without leading zeros; the whole input must match.
  HESK_EXPORT static Result<Ipv4Addr, AddrParseError> parse_ascii(Bytes b);
  static Result<Ipv4Addr, AddrParseError> from_str(Str s) { return parse_ascii(s.as_bytes()); }
  // Str is excluded by the constraint and takes the overload above. The temporary view is needed
  // only during the call.
  template <ip_addr::TextLike S>
  static Result<Ipv4Addr, AddrParseError> from_str(const S& s) {
    return parse_ascii(bytes_of(std::string_view(s)));
  }

  // Display and Debug: "a.b.c.d"; width and precision apply to the whole text.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt_display(f); }

 private:
  u8 octets_[4];
};
static_assert(sizeof(Ipv4Addr) == 4);

class Ipv6Addr {
 public:
  // The longest text form: eight 4-digit groups and 7 colons.
  static constexpr usize MAX_TEXT = 39;

  constexpr Ipv6Addr() : octets_{} {}
  constexpr Ipv6Addr(u16 a, u16 b, u16 c, u16 d, u16 e, u16 f, u16 g, u16 h) : octets_{} {
    const u16 s[8] = {a, b, c, d, e, f, g, h};
    for (usize i = 0; i < 8; ++i) {
      // The high byte goes first to keep network order: segment 0x2001 is stored as 0x20, 0x01.
      octets_[2 * i] = u8(s[i] >> 8);
      octets_[2 * i + 1] = u8(s[i]);
    }
  }
  static constexpr Ipv6Addr from_octets(const u8 (&o)[16]) {
    Ipv6Addr a;
    for (usize i = 0; i < 16; ++i) a.octets_[i] = o[i];
    return a;
  }
  static constexpr Ipv6Addr from_segments(const u16 (&s)[8]) {
    return Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
  }
  static constexpr Ipv6Addr from_bits(u128 bits) {
    Ipv6Addr a;
    // Octet 0 takes the shift by 120 and octet 15 the shift by 0, which makes this the inverse of
    // to_bits.
    for (usize i = 0; i < 16; ++i) a.octets_[i] = u8(bits >> (8 * (15 - i)));
    return a;
  }
  constexpr u128 to_bits() const {
    u128 v = 0;
    for (usize i = 0; i < 16; ++i) v = v << 8 | octets_[i];
    return v;
  }
  constexpr const u8 (&octets() const)[16] { return octets_; }
  // `i` must be below 8. Segment 1, for example, joins octets 2 and 3.
  constexpr u16 segment(usize i) const { return u16(u16(octets_[2 * i]) << 8 | octets_[2 * i + 1]); }
  // A struct around the array, because a bare array cannot be returned by value; the defaulted
  // comparison checks all eight groups.
  struct Segments {
    u16 v[8];
    constexpr u16 operator[](usize i) const { return v[i]; }
    constexpr bool operator==(const Segments&) const = default;
  };
  constexpr Segments segments() const {
    Segments s{};
    for (usize i = 0; i < 8; ++i) s.v[i] = segment(i);
    return s;
  }

  static const Ipv6Addr LOCALHOST;
  static const Ipv6Addr UNSPECIFIED;

  constexpr bool is_unspecified() const { return to_bits() == 0; }
  constexpr bool is_loopback() const { return to_bits() == 1; }
  constexpr bool is_multicast() const { return octets_[0] == 0xff; }
  // Tests the top ten bits, fe80::/10: a second octet of 0x80 to 0xbf passes, 0xc0 does not.
  constexpr bool is_unicast_link_local() const { return octets_[0] == 0xfe && (octets_[1] & 0xc0) == 0x80; }
  // The IPv4 address of ::ffff:a.b.c.d.
  constexpr Option<Ipv4Addr> to_ipv4_mapped() const {
    for (usize i = 0; i < 10; ++i)
      if (octets_[i] != 0) return None;
    if (octets_[10] != 0xff || octets_[11] != 0xff) return None;
    return Ipv4Addr(octets_[12], octets_[13], octets_[14], octets_[15]);
  }
  // The IPv4 address of ::ffff:a.b.c.d or ::a.b.c.d.
  constexpr Option<Ipv4Addr> to_ipv4() const {
    for (usize i = 0; i < 10; ++i)
      if (octets_[i] != 0) return None;
    if (!((octets_[10] == 0 && octets_[11] == 0) || (octets_[10] == 0xff && octets_[11] == 0xff))) return None;
    return Ipv4Addr(octets_[12], octets_[13], octets_[14], octets_[15]);
  }

  constexpr Ipv6Addr& operator&=(const Ipv6Addr& o) {
    for (usize i = 0; i < 16; ++i) octets_[i] &= o.octets_[i];
    return *this;
  }
  constexpr Ipv6Addr& operator|=(const Ipv6Addr& o) {
    for (usize i = 0; i < 16; ++i) octets_[i] |= o.octets_[i];
    return *this;
  }
  friend constexpr Ipv6Addr operator&(Ipv6Addr a, const Ipv6Addr& b) { return a &= b; }
  friend constexpr Ipv6Addr operator|(Ipv6Addr a, const Ipv6Addr& b) { return a |= b; }
  friend constexpr bool operator==(const Ipv6Addr& a, const Ipv6Addr& b) { return a.to_bits() == b.to_bits(); }
  friend constexpr std::strong_ordering operator<=>(const Ipv6Addr& a, const Ipv6Addr& b) {
    return a.to_bits() <=> b.to_bits();
  }

  // Hex groups with at most one "::", an embedded IPv4 address in the last 32 bits allowed.
  HESK_EXPORT static Result<Ipv6Addr, AddrParseError> parse_ascii(Bytes b);
  static Result<Ipv6Addr, AddrParseError> from_str(Str s) { return parse_ascii(s.as_bytes()); }
  template <ip_addr::TextLike S>
  static Result<Ipv6Addr, AddrParseError> from_str(const S& s) {
    return parse_ascii(bytes_of(std::string_view(s)));
  }

  // The canonical form: lower-case groups, the first longest run of two or more zero groups
  // as "::", IPv4-mapped addresses as "::ffff:a.b.c.d".
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt_display(f); }

 private:
  u8 octets_[16];
};
static_assert(sizeof(Ipv6Addr) == 16);

inline constexpr Ipv4Addr Ipv4Addr::LOCALHOST{127, 0, 0, 1};
inline constexpr Ipv4Addr Ipv4Addr::UNSPECIFIED{0, 0, 0, 0};
inline constexpr Ipv4Addr Ipv4Addr::BROADCAST{255, 255, 255, 255};
inline constexpr Ipv6Addr Ipv6Addr::LOCALHOST{0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr Ipv6Addr Ipv6Addr::UNSPECIFIED{0, 0, 0, 0, 0, 0, 0, 0};

constexpr Ipv6Addr Ipv4Addr::to_ipv6_compatible() const {
  return Ipv6Addr(0, 0, 0, 0, 0, 0, u16(octets_[0] << 8 | octets_[1]), u16(octets_[2] << 8 | octets_[3]));
}
constexpr Ipv6Addr Ipv4Addr::to_ipv6_mapped() const {
  // The 0xffff group fills octets 10 and 11, the marker to_ipv4_mapped looks for, so that method
  // returns the original address.
  return Ipv6Addr(0, 0, 0, 0, 0, 0xffff, u16(octets_[0] << 8 | octets_[1]), u16(octets_[2] << 8 | octets_[3]));
}

// Either family.
class IpAddr {
 public:
  enum class Tag : u8 { V4 = 0, V6 = 1 };

  // Not explicit, so a plain Ipv4Addr or Ipv6Addr converts where an IpAddr is expected. Each
  // constructor sets the tag together with the union member it names.
  constexpr IpAddr(Ipv4Addr a) : tag_(Tag::V4), v4_(a) {}
  constexpr IpAddr(Ipv6Addr a) : tag_(Tag::V6), v6_(a) {}
  static constexpr IpAddr V4(Ipv4Addr a) { return IpAddr(a); }
  static constexpr IpAddr V6(Ipv6Addr a) { return IpAddr(a); }

  constexpr Tag tag() const { return tag_; }
  constexpr bool is_ipv4() const { return tag_ == Tag::V4; }
  constexpr bool is_ipv6() const { return tag_ == Tag::V6; }
  // The variant's address; only after the matching is_ipv4() / is_ipv6() test.
  constexpr const Ipv4Addr& v4() const { return v4_; }
  constexpr const Ipv6Addr& v6() const { return v6_; }

  constexpr bool is_unspecified() const { return is_ipv4() ? v4_.is_unspecified() : v6_.is_unspecified(); }
  // Each family applies its own rule, so an IPv4-mapped loopback held as V6 is not reported as
  // loopback.
  constexpr bool is_loopback() const { return is_ipv4() ? v4_.is_loopback() : v6_.is_loopback(); }
  constexpr bool is_multicast() const { return is_ipv4() ? v4_.is_multicast() : v6_.is_multicast(); }

  friend constexpr bool operator==(const IpAddr& a, const IpAddr& b) {
    if (a.tag_ != b.tag_) return false;
    return a.is_ipv4() ? a.v4_ == b.v4_ : a.v6_ == b.v6_;
  }
  // The family test comes first, so v4_ is read only when it is the active member.
  friend constexpr bool operator==(const IpAddr& a, const Ipv4Addr& b) { return a.is_ipv4() && a.v4_ == b; }
  friend constexpr bool operator==(const IpAddr& a, const Ipv6Addr& b) { return a.is_ipv6() && a.v6_ == b; }

  // An IPv4 address, else an IPv6 address.
  HESK_EXPORT static Result<IpAddr, AddrParseError> parse_ascii(Bytes b);
  static Result<IpAddr, AddrParseError> from_str(Str s) { return parse_ascii(s.as_bytes()); }
  template <ip_addr::TextLike S>
  static Result<IpAddr, AddrParseError> from_str(const S& s) {
    return parse_ascii(bytes_of(std::string_view(s)));
  }

  fmt::Result fmt_display(fmt::Formatter& f) const { return is_ipv4() ? v4_.fmt_display(f) : v6_.fmt_display(f); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt_display(f); }

 private:
  Tag tag_;
  // tag_ says which member is active, and no method changes one without the other.
  union {
    Ipv4Addr v4_;
    Ipv6Addr v6_;
  };
};
// One tag byte plus the 16-byte larger member; both addresses consist of u8 arrays, so alignment
// adds no padding.
static_assert(sizeof(IpAddr) == 17);

}  // namespace keel::net::ip_addr

namespace keel::net {
using ip_addr::IpAddr;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using parser::AddrParseError;
}  // namespace keel::net
