// hesk::net::socket_addr: turning what a caller names (an address, host and port, or
// "host:port" text) into a list of socket addresses; literal addresses never reach the
// resolver. `each_addr` is the generic part that tries the list for a connect or bind.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "alloc/vec.h"
#include "hesk/io/error.h"
#include "hesk/net/errors.h"
#include "hesk/sys_common/net.h"
#include "keel/net/socket_addr.h"

namespace hesk::net {

using keel::net::AddrParseError;
using keel::net::IpAddr;
using keel::net::Ipv4Addr;
using keel::net::Ipv6Addr;
using keel::net::SocketAddr;
using keel::net::SocketAddrV4;
using keel::net::SocketAddrV6;

namespace socket_addr {

using keel::u16;
using SocketAddrs = ::alloc::Vec<SocketAddr>;

// (host, port): a literal IPv4 or IPv6 host is the one address; any other host is resolved
// and every result gets `port`.
HESK_EXPORT io::Result<SocketAddrs> to_socket_addrs(keel::Str host, u16 port);
// "host:port": a whole-text socket address is the one address; otherwise split at the last
// ':' and resolved.
HESK_EXPORT io::Result<SocketAddrs> to_socket_addrs(keel::Str text);

inline io::Result<SocketAddrs> one(SocketAddr a) {
  SocketAddrs v = SocketAddrs::with_capacity(1);
  v.push(a);
  return keel::Ok(std::move(v));
}

inline keel::Str str_of(std::string_view s) { return keel::Str(s.data(), s.size()); }

// The ToSocketAddrs conversions, one overload per kind of argument.
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddr& a) { return one(a); }
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV4& a) { return one(SocketAddr(a)); }
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV6& a) { return one(SocketAddr(a)); }
inline io::Result<SocketAddrs> to_socket_addrs(const IpAddr& ip, u16 port) { return one(SocketAddr(ip, port)); }
inline io::Result<SocketAddrs> to_socket_addrs(const Ipv4Addr& ip, u16 port) { return one(SocketAddrV4(ip, port)); }
inline io::Result<SocketAddrs> to_socket_addrs(const Ipv6Addr& ip, u16 port) { return one(SocketAddrV6(ip, port)); }
inline io::Result<SocketAddrs> to_socket_addrs(std::string_view host, u16 port) {
  return to_socket_addrs(str_of(host), port);
}
inline io::Result<SocketAddrs> to_socket_addrs(const char* host, u16 port) {
  return to_socket_addrs(keel::Str::from_cstr(host), port);
}
inline io::Result<SocketAddrs> to_socket_addrs(std::string_view text) { return to_socket_addrs(str_of(text)); }
inline io::Result<SocketAddrs> to_socket_addrs(const char* text) { return to_socket_addrs(keel::Str::from_cstr(text)); }
inline io::Result<SocketAddrs> to_socket_addrs(keel::Slice<const SocketAddr> addrs) {
  return keel::Ok(SocketAddrs::from_slice(addrs));
}

// Owned text (std::string, alloc::String, any other type that gives a std::string_view): it
// converts to both view types above, so it needs overloads of its own.
template <class S>
concept OwnedText = std::is_class_v<S> && !std::is_same_v<S, std::string_view> && !std::is_same_v<S, keel::Str> &&
                    std::is_convertible_v<const S&, std::string_view>;
template <OwnedText S>
io::Result<SocketAddrs> to_socket_addrs(const S& host, u16 port) {
  return to_socket_addrs(str_of(std::string_view(host)), port);
}
template <OwnedText S>
io::Result<SocketAddrs> to_socket_addrs(const S& text) {
  return to_socket_addrs(str_of(std::string_view(text)));
}

// Arguments that name socket addresses: to_socket_addrs(args...) exists for them.
template <class... A>
concept ToSocketAddrs = requires(const A&... a) { to_socket_addrs(a...); };

// Calls `f` on each address in turn until one succeeds; the last failure is returned, and
// an empty list is "could not resolve to any addresses".
template <class F, class... A>
auto each_addr(F&& f, const A&... args) -> decltype(f(std::declval<const SocketAddr&>())) {
  io::Result<SocketAddrs> addrs = to_socket_addrs(args...);
  if (addrs.is_err()) return keel::Err(std::move(addrs.error()));
  keel::Option<io::Error> last;
  for (const SocketAddr& a : addrs.value().as_slice()) {
    auto r = f(a);
    if (r.is_ok()) return r;
    last = std::move(r.error());
  }
  if (last.is_some()) return keel::Err(std::move(*last));
  return keel::Err(io::Error::from_static(&errors::NO_ADDRESSES));
}

}  // namespace socket_addr

using socket_addr::each_addr;
using socket_addr::to_socket_addrs;
using socket_addr::ToSocketAddrs;

}  // namespace hesk::net
