// The C side of IP socket addresses (sockaddr_in / sockaddr_in6 and back) and name
// resolution through getaddrinfo.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "hesk/io/error.h"
#include "keel/net/socket_addr.h"
#include "keel/num/int_parse.h"
#include "keel/option.h"
#include "keel/iter.h"

namespace hesk::sys_common::net {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using keel::Option;
using keel::u16;
using keel::u32;
using keel::u8;
using keel::usize;
using keel::net::IpAddr;
using keel::net::Ipv4Addr;
using keel::net::Ipv6Addr;
using keel::net::SocketAddr;
using keel::net::SocketAddrV4;
using keel::net::SocketAddrV6;

// The record handed to the kernel for either family.
union SocketAddrCRepr {
  sockaddr_in v4;
  sockaddr_in6 v6;
};

// A C address with its byte length: 16 for V4, 28 for V6.
struct CSocketAddr {
  SocketAddrCRepr repr;
  socklen_t len;
  const sockaddr* as_ptr() const { return reinterpret_cast<const sockaddr*>(&repr); }
};

inline in_addr ipv4_to_c(const Ipv4Addr& ip) {
  in_addr a;
  memcpy(&a.s_addr, ip.octets(), 4);
  return a;
}
inline Ipv4Addr ipv4_from_c(const in_addr& a) {
  u8 o[4];
  memcpy(o, &a.s_addr, 4);
  return Ipv4Addr::from_octets(o);
}
inline in6_addr ipv6_to_c(const Ipv6Addr& ip) {
  in6_addr a;
  memcpy(a.s6_addr, ip.octets(), 16);
  return a;
}
inline Ipv6Addr ipv6_from_c(const in6_addr& a) {
  u8 o[16];
  memcpy(o, a.s6_addr, 16);
  return Ipv6Addr::from_octets(o);
}

inline sockaddr_in to_c(const SocketAddrV4& a) {
  sockaddr_in s;
  memset(&s, 0, sizeof s);
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port());
  s.sin_addr = ipv4_to_c(a.ip());
  return s;
}
inline SocketAddrV4 from_c(const sockaddr_in& s) { return SocketAddrV4(ipv4_from_c(s.sin_addr), ntohs(s.sin_port)); }

// Flow information and scope id are copied without a byte swap.
inline sockaddr_in6 to_c(const SocketAddrV6& a) {
  sockaddr_in6 s;
  memset(&s, 0, sizeof s);
  s.sin6_family = AF_INET6;
  s.sin6_port = htons(a.port());
  s.sin6_flowinfo = a.flowinfo();
  s.sin6_addr = ipv6_to_c(a.ip());
  s.sin6_scope_id = a.scope_id();
  return s;
}
inline SocketAddrV6 from_c(const sockaddr_in6& s) {
  return SocketAddrV6(ipv6_from_c(s.sin6_addr), ntohs(s.sin6_port), s.sin6_flowinfo, s.sin6_scope_id);
}

inline CSocketAddr socket_addr_to_c(const SocketAddr& a) {
  CSocketAddr c;
  if (a.is_ipv4()) {
    c.repr.v4 = to_c(a.v4());
    c.len = sizeof(sockaddr_in);
  } else {
    c.repr.v6 = to_c(a.v6());
    c.len = sizeof(sockaddr_in6);
  }
  return c;
}

// An address the kernel returned: AF_INET needs at least 16 bytes and AF_INET6 at least 28
// (a shorter one is an internal consistency panic); any other family is "invalid argument".
HESK_EXPORT io::Result<SocketAddr> socket_addr_from_c(const sockaddr_storage* storage, usize len);

// The addresses of one getaddrinfo call as the resolver gives them: no service is asked
// for, so each has port 0. `port()` is the port the caller asked for, which the caller
// applies (to_socket_addrs does). Frees the list when destroyed.
class LookupHost {
 public:
  // getaddrinfo(host, null, SOCK_STREAM hints); a NUL in `host` is the InvalidInput error
  // "file name contained an unexpected NUL byte".
  HESK_EXPORT static io::Result<LookupHost> lookup(keel::Bytes host, u16 port);
  // "host:port", split at the last ':'.
  HESK_EXPORT static io::Result<LookupHost> from_str(keel::Str text);

  LookupHost(LookupHost&& o) noexcept : original_(o.original_), cur_(o.cur_), port_(o.port_) {
    o.original_ = o.cur_ = nullptr;
  }
  LookupHost& operator=(LookupHost&& o) noexcept {
    if (this != &o) {
      reset();
      original_ = o.original_;
      cur_ = o.cur_;
      port_ = o.port_;
      o.original_ = o.cur_ = nullptr;
    }
    return *this;
  }
  LookupHost(const LookupHost&) = delete;
  LookupHost& operator=(const LookupHost&) = delete;
  ~LookupHost() { reset(); }

  u16 port() const { return port_; }
  // The next IPv4 or IPv6 entry; entries of other families are skipped.
  HESK_EXPORT Option<SocketAddr> next();

 private:
  LookupHost(addrinfo* list, u16 port) : original_(list), cur_(list), port_(port) {}
  HESK_EXPORT void reset();
  addrinfo* original_;
  addrinfo* cur_;
  u16 port_;
};

// Whether the C library is older than (major, minor), from gnu_get_libc_version's text: the
// first two '.'-separated parts as unsigned decimals; false when they cannot be read.
inline bool glibc_version_below(keel::Str version, u32 major, u32 minor) {
  usize dot = 0;
  while (dot < version.len && version[dot] != '.') ++dot;
  if (dot == version.len) return false;
  keel::Str rest = version.from(dot + 1);
  usize end = 0;
  while (end < rest.len && rest[end] != '.') ++end;
  auto maj = keel::num::from_str_radix<u32>(version.to(dot), 10);
  auto min = keel::num::from_str_radix<u32>(rest.to(end), 10);
  if (maj.is_err() || min.is_err()) return false;
  return maj.value() < major || (maj.value() == major && min.value() < minor);
}

}  // namespace hesk::sys_common::net
