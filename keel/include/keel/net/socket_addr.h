// keel::net::socket_addr: an IP address with a port (and, for IPv6, flow information and
// scope id), its text syntax and text form.
#pragma once

#include "keel/net/ip_addr.h"

namespace keel::net::socket_addr {

using ip_addr::bytes_of;
using ip_addr::IpAddr;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using parser::AddrParseError;

class SocketAddrV4 {
 public:
  // "255.255.255.255:65535"
  static constexpr usize MAX_TEXT = 21;

  constexpr SocketAddrV4(Ipv4Addr ip, u16 port) : ip_(ip), port_(port) {}
  constexpr const Ipv4Addr& ip() const { return ip_; }
  constexpr u16 port() const { return port_; }
  constexpr void set_ip(Ipv4Addr ip) { ip_ = ip; }
  constexpr void set_port(u16 port) { port_ = port; }
  friend constexpr bool operator==(const SocketAddrV4&, const SocketAddrV4&) = default;

  // ipv4 ':' port
  HESK_EXPORT static Result<SocketAddrV4, AddrParseError> parse_ascii(Bytes b);
  static Result<SocketAddrV4, AddrParseError> from_str(Str s) { return parse_ascii(s.as_bytes()); }
  template <ip_addr::TextLike S>
  static Result<SocketAddrV4, AddrParseError> from_str(const S& s) {
    return parse_ascii(bytes_of(std::string_view(s)));
  }

  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt_display(f); }

 private:
  Ipv4Addr ip_;
  u16 port_;
};

class SocketAddrV6 {
 public:
  // "[" 39 "%" 10 digits "]:" 5 digits
  static constexpr usize MAX_TEXT = 58;

  constexpr SocketAddrV6(Ipv6Addr ip, u16 port, u32 flowinfo = 0, u32 scope_id = 0)
      : ip_(ip), port_(port), flowinfo_(flowinfo), scope_id_(scope_id) {}
  constexpr const Ipv6Addr& ip() const { return ip_; }
  constexpr u16 port() const { return port_; }
  // Both host-order numbers, passed to the kernel unchanged.
  constexpr u32 flowinfo() const { return flowinfo_; }
  constexpr u32 scope_id() const { return scope_id_; }
  constexpr void set_ip(Ipv6Addr ip) { ip_ = ip; }
  constexpr void set_port(u16 port) { port_ = port; }
  constexpr void set_flowinfo(u32 v) { flowinfo_ = v; }
  constexpr void set_scope_id(u32 v) { scope_id_ = v; }
  friend constexpr bool operator==(const SocketAddrV6&, const SocketAddrV6&) = default;

  // '[' ipv6 ['%' scope] ']' ':' port
  HESK_EXPORT static Result<SocketAddrV6, AddrParseError> parse_ascii(Bytes b);
  static Result<SocketAddrV6, AddrParseError> from_str(Str s) { return parse_ascii(s.as_bytes()); }
  template <ip_addr::TextLike S>
  static Result<SocketAddrV6, AddrParseError> from_str(const S& s) {
    return parse_ascii(bytes_of(std::string_view(s)));
  }

  // [ip]:port, or [ip%scope]:port when the scope id is not 0; the flow information is never
  // shown.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt_display(f); }

 private:
  Ipv6Addr ip_;
  u16 port_;
  u32 flowinfo_;
  u32 scope_id_;
};

class SocketAddr {
 public:
  enum class Tag : u8 { V4 = 0, V6 = 1 };

  constexpr SocketAddr(SocketAddrV4 a) : tag_(Tag::V4), v4_(a) {}
  constexpr SocketAddr(SocketAddrV6 a) : tag_(Tag::V6), v6_(a) {}
  // A V4 or V6 address (flow information and scope id 0) by the family of `ip`.
  constexpr SocketAddr(IpAddr ip, u16 port)
      : SocketAddr(ip.is_ipv4() ? SocketAddr(SocketAddrV4(ip.v4(), port)) : SocketAddr(SocketAddrV6(ip.v6(), port))) {}
  static constexpr SocketAddr V4(SocketAddrV4 a) { return SocketAddr(a); }
  static constexpr SocketAddr V6(SocketAddrV6 a) { return SocketAddr(a); }

  constexpr Tag tag() const { return tag_; }
  constexpr bool is_ipv4() const { return tag_ == Tag::V4; }
  constexpr bool is_ipv6() const { return tag_ == Tag::V6; }
  // The variant's record; only after the matching is_ipv4() / is_ipv6() test.
  constexpr const SocketAddrV4& v4() const { return v4_; }
  constexpr const SocketAddrV6& v6() const { return v6_; }
  constexpr SocketAddrV4& v4() { return v4_; }
  constexpr SocketAddrV6& v6() { return v6_; }

  constexpr IpAddr ip() const { return is_ipv4() ? IpAddr(v4_.ip()) : IpAddr(v6_.ip()); }
  constexpr u16 port() const { return is_ipv4() ? v4_.port() : v6_.port(); }
  constexpr void set_port(u16 p) {
    if (is_ipv4()) v4_.set_port(p);
    else v6_.set_port(p);
  }
  // Replaces the address; a change of family makes a new record (flow information and scope
  // id 0).
  constexpr void set_ip(IpAddr ip) { *this = SocketAddr(ip, port()); }

  friend constexpr bool operator==(const SocketAddr& a, const SocketAddr& b) {
    if (a.tag_ != b.tag_) return false;
    return a.is_ipv4() ? a.v4_ == b.v4_ : a.v6_ == b.v6_;
  }

  // The V4 form, else the V6 form.
  HESK_EXPORT static Result<SocketAddr, AddrParseError> parse_ascii(Bytes b);
  static Result<SocketAddr, AddrParseError> from_str(Str s) { return parse_ascii(s.as_bytes()); }
  template <ip_addr::TextLike S>
  static Result<SocketAddr, AddrParseError> from_str(const S& s) {
    return parse_ascii(bytes_of(std::string_view(s)));
  }

  fmt::Result fmt_display(fmt::Formatter& f) const { return is_ipv4() ? v4_.fmt_display(f) : v6_.fmt_display(f); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt_display(f); }

 private:
  Tag tag_;
  union {
    SocketAddrV4 v4_;
    SocketAddrV6 v6_;
  };
};

}  // namespace keel::net::socket_addr

namespace keel::net {
using socket_addr::SocketAddr;
using socket_addr::SocketAddrV4;
using socket_addr::SocketAddrV6;
}  // namespace keel::net
