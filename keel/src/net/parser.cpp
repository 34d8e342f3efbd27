// The address parsers: a cursor over the input bytes whose every sub-parse is atomic (it
// restores the position it started from when it fails).
#include "keel/net/parser.h"

#include "keel/fmt/builders.h"
#include "keel/net/socket_addr.h"

namespace keel::net::parser {

using ip_addr::IpAddr;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using socket_addr::SocketAddr;
using socket_addr::SocketAddrV4;
using socket_addr::SocketAddrV6;

namespace {

// The value of a hex digit, 16 for any other byte.
struct HexTable {
  u8 v[256];
  constexpr HexTable() : v() {
    for (u32 c = 0; c < 256; ++c)
      v[c] = c >= '0' && c <= '9'   ? u8(c - '0')
             : c >= 'a' && c <= 'f' ? u8(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? u8(c - 'A' + 10)
                                    : 16;
  }
  constexpr u8 operator[](u8 c) const { return v[c]; }
};
constexpr HexTable HEX_VALUE{};

class Parser {
 public:
  explicit Parser(Bytes b) : p_(b.ptr), end_(b.ptr + b.len) {}

  bool at_end() const { return p_ == end_; }

  // Runs `f`; when it yields nothing the position goes back to where it was.
  template <class F>
  auto atomically(F&& f) -> decltype(f()) {
    const u8* saved = p_;
    auto r = f();
    if (!r) p_ = saved;
    return r;
  }

  bool read_given_char(u8 c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // A number of `radix` (10 or 16) that fits T. With a digit limit the value is gathered in
  // 32 bits and checked against T at the end; without one every step is overflow-checked.
  template <class T>
  Option<T> read_number(u32 radix, usize max_digits, bool allow_zero_leading) {
    return atomically([&]() -> Option<T> {
      const bool leading_zero = p_ != end_ && *p_ == '0';
      usize digits = 0;
      if (max_digits != 0) {
        u32 v = 0;
        while (p_ != end_) {
          u32 d = digit(*p_, radix);
          if (d >= radix) break;
          ++p_;
          if (++digits > max_digits) return None;
          v = v * radix + d;
        }
        if (digits == 0) return None;
        if (!allow_zero_leading && leading_zero && digits > 1) return None;
        if (v > u32(T(~T(0)))) return None;
        return T(v);
      }
      T v = 0;
      while (p_ != end_) {
        u32 d = digit(*p_, radix);
        if (d >= radix) break;
        ++p_;
        ++digits;
        if (__builtin_mul_overflow(v, T(radix), &v) || __builtin_add_overflow(v, T(d), &v)) return None;
      }
      if (digits == 0) return None;
      if (!allow_zero_leading && leading_zero && digits > 1) return None;
      return v;
    });
  }

  // Four decimal octets of 1 to 3 digits joined by '.', no leading zero, each at most 255;
  // a fourth digit in a row fails the address. Nothing moves unless all four are read.
  Option<Ipv4Addr> read_ipv4() {
    const u8* p = p_;
    u8 o[4];
    for (usize i = 0; i < 4; ++i) {
      if (i > 0) {
        if (p == end_ || *p != '.') return None;
        ++p;
      }
      if (p == end_ || !is_decimal(*p)) return None;
      u32 v = u32(*p++ - '0');
      if (p != end_ && is_decimal(*p)) {
        if (v == 0) return None;
        v = v * 10 + u32(*p++ - '0');
        if (p != end_ && is_decimal(*p)) {
          v = v * 10 + u32(*p++ - '0');
          if (v > 255 || (p != end_ && is_decimal(*p))) return None;
        }
      }
      o[i] = u8(v);
    }
    p_ = p;
    return Ipv4Addr(o[0], o[1], o[2], o[3]);
  }

  // Fills up to n groups; an IPv4 address may take the last two. Returns the count filled
  // and whether an IPv4 address ended them. Each group is scanned once: the run of hex
  // digits after the separator gives the group, and only a '.' right after the run lets an
  // IPv4 address start there (one cannot match otherwise). A group that fails ends the
  // groups before its separator.
  struct Groups {
    usize n;
    bool ipv4;
  };
  Groups read_groups(u16* groups, usize n) {
    for (usize i = 0; i < n; ++i) {
      const u8* const start = p_;
      const u8* q = p_;
      if (i > 0) {
        if (q == end_ || *q != ':') return {i, false};
        ++q;
      }
      const u8* const digits = q;
      u32 v = 0;
      while (q != end_ && HEX_VALUE[*q] < 16) {
        v = (v << 4) | HEX_VALUE[*q];
        ++q;
      }
      const usize len = usize(q - digits);
      if (i < n - 1 && q != end_ && *q == '.') {
        p_ = digits;
        Option<Ipv4Addr> v4 = read_ipv4();
        if (v4) {
          const u8(&o)[4] = v4->octets();
          groups[i] = u16(o[0] << 8 | o[1]);
          groups[i + 1] = u16(o[2] << 8 | o[3]);
          return {i + 2, true};
        }
      }
      if (len == 0 || len > 4) {
        p_ = start;
        return {i, false};
      }
      groups[i] = u16(v);
      p_ = q;
    }
    return {n, false};
  }

  Option<Ipv6Addr> read_ipv6() {
    return atomically([&]() -> Option<Ipv6Addr> {
      u16 head[8] = {};
      Groups h = read_groups(head, 8);
      if (h.n == 8) return Ipv6Addr::from_segments(head);
      if (h.ipv4) return None;
      if (!read_given_char(':') || !read_given_char(':')) return None;
      u16 tail[7] = {};
      Groups t = read_groups(tail, 7 - h.n);
      for (usize i = 0; i < t.n; ++i) head[8 - t.n + i] = tail[i];
      return Ipv6Addr::from_segments(head);
    });
  }

  Option<IpAddr> read_ip() {
    Option<Ipv4Addr> v4 = read_ipv4();
    if (v4) return IpAddr(*v4);
    Option<Ipv6Addr> v6 = read_ipv6();
    if (v6) return IpAddr(*v6);
    return None;
  }

  Option<u16> read_port() {
    return atomically([&]() -> Option<u16> {
      if (!read_given_char(':')) return None;
      return read_number<u16>(10, 0, true);
    });
  }

  Option<SocketAddrV4> read_socket_addr_v4() {
    return atomically([&]() -> Option<SocketAddrV4> {
      Option<Ipv4Addr> ip = read_ipv4();
      if (!ip) return None;
      Option<u16> port = read_port();
      if (!port) return None;
      return SocketAddrV4(*ip, *port);
    });
  }

  Option<SocketAddrV6> read_socket_addr_v6() {
    return atomically([&]() -> Option<SocketAddrV6> {
      if (!read_given_char('[')) return None;
      Option<Ipv6Addr> ip = read_ipv6();
      if (!ip) return None;
      u32 scope = 0;
      if (read_given_char('%')) {
        Option<u32> s = read_number<u32>(10, 0, true);
        if (!s) return None;
        scope = *s;
      }
      if (!read_given_char(']')) return None;
      Option<u16> port = read_port();
      if (!port) return None;
      return SocketAddrV6(*ip, *port, 0, scope);
    });
  }

  Option<SocketAddr> read_socket_addr() {
    Option<SocketAddrV4> v4 = read_socket_addr_v4();
    if (v4) return SocketAddr(*v4);
    Option<SocketAddrV6> v6 = read_socket_addr_v6();
    if (v6) return SocketAddr(*v6);
    return None;
  }

 private:
  static bool is_decimal(u8 c) { return u32(c) - '0' < 10; }
  static u32 digit(u8 c, u32 radix) {
    u32 d = HEX_VALUE[c];
    return d < radix ? d : 99;
  }

  const u8* p_;
  const u8* end_;
};

// Runs a read over the whole input: success only when nothing is left.
template <class T, class F>
Result<T, AddrParseError> parse_with(Bytes b, AddrKind kind, F&& read) {
  Parser p(b);
  Option<T> v = read(p);
  if (v && p.at_end()) return Ok(*v);
  return Err(AddrParseError{kind});
}

}  // namespace

Str AddrParseError::description() const {
  switch (kind) {
    case AddrKind::Ip: return "invalid IP address syntax";
    case AddrKind::Ipv4: return "invalid IPv4 address syntax";
    case AddrKind::Ipv6: return "invalid IPv6 address syntax";
    case AddrKind::Socket: return "invalid socket address syntax";
    case AddrKind::SocketV4: return "invalid IPv4 socket address syntax";
    case AddrKind::SocketV6: return "invalid IPv6 socket address syntax";
  }
  return "invalid IP address syntax";
}

fmt::Result AddrParseError::fmt_display(fmt::Formatter& f) const { return f.pad(description()); }

fmt::Result AddrParseError::fmt_debug(fmt::Formatter& f) const {
  static constexpr Str NAMES[] = {"Ip", "Ipv4", "Ipv6", "Socket", "SocketV4", "SocketV6"};
  fmt::DebugTuple t = f.debug_tuple("AddrParseError");
  u8 k = u8(kind);
  struct Name {
    Str s;
    fmt::Result fmt_debug(fmt::Formatter& g) const { return g.write_str(s); }
  } name{k < 6 ? NAMES[k] : Str("?")};
  t.field(name);
  return t.finish();
}

}  // namespace keel::net::parser

namespace keel::net::ip_addr {

using parser::AddrKind;
using parser::Parser;

Result<Ipv4Addr, AddrParseError> Ipv4Addr::parse_ascii(Bytes b) {
  if (b.len > MAX_TEXT) return Err(AddrParseError{AddrKind::Ipv4});
  return parser::parse_with<Ipv4Addr>(b, AddrKind::Ipv4, [](Parser& p) { return p.read_ipv4(); });
}

Result<Ipv6Addr, AddrParseError> Ipv6Addr::parse_ascii(Bytes b) {
  return parser::parse_with<Ipv6Addr>(b, AddrKind::Ipv6, [](Parser& p) { return p.read_ipv6(); });
}

Result<IpAddr, AddrParseError> IpAddr::parse_ascii(Bytes b) {
  return parser::parse_with<IpAddr>(b, AddrKind::Ip, [](Parser& p) { return p.read_ip(); });
}

}  // namespace keel::net::ip_addr

namespace keel::net::socket_addr {

using parser::AddrKind;
using parser::Parser;

Result<SocketAddrV4, AddrParseError> SocketAddrV4::parse_ascii(Bytes b) {
  return parser::parse_with<SocketAddrV4>(b, AddrKind::SocketV4, [](Parser& p) { return p.read_socket_addr_v4(); });
}

Result<SocketAddrV6, AddrParseError> SocketAddrV6::parse_ascii(Bytes b) {
  return parser::parse_with<SocketAddrV6>(b, AddrKind::SocketV6, [](Parser& p) { return p.read_socket_addr_v6(); });
}

Result<SocketAddr, AddrParseError> SocketAddr::parse_ascii(Bytes b) {
  return parser::parse_with<SocketAddr>(b, AddrKind::Socket, [](Parser& p) { return p.read_socket_addr(); });
}

}  // namespace keel::net::socket_addr
