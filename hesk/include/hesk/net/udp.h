// hesk::net::UdpSocket: UDP over one owned socket descriptor.
#pragma once

#include <netinet/in.h>

#include "hesk/io/error.h"
#include "hesk/net/socket_addr.h"
#include "hesk/net/socket_owner.h"
#include "hesk/sys/pal/unix/net.h"
#include "keel/time.h"

namespace hesk::net {

// What one receive hands back: the byte count paired with the sender, because an unconnected
// socket may hear from a different peer on each call.
struct Received {
  keel::usize len;
  SocketAddr addr;
};

// Calls take one of two routes after the moved-from check: checked(loc) leads to an exported _impl
// body, while live(loc) reaches the inner Socket for plain options and connected I/O. Setters are
// const because they change kernel state, not this object.
class UdpSocket : public detail::SocketOwner<UdpSocket>,
                  public detail::DataSocket<UdpSocket>,
                  public detail::IpTtl<UdpSocket> {
 public:
  using Socket = sys::pal::unix::net::Socket;
  using Duration = keel::time::Duration;
  using Unit = keel::Unit;
  using u32 = keel::u32;
  using usize = keel::usize;
  template <class T>
  using Option = keel::Option<T>;

  explicit UdpSocket(Socket s) : SocketOwner(static_cast<Socket&&>(s)) {}
  // Moving transfers the descriptor; a later call on the source panics at the caller's location
  // instead of passing -1 to the system.
  UdpSocket(UdpSocket&&) noexcept = default;
  UdpSocket& operator=(UdpSocket&&) noexcept = default;

  // socket + bind; no options are set.
  HESK_EXPORT static io::Result<UdpSocket> bind(const SocketAddr& addr);
  template <class... A>
    requires ToSocketAddrs<A...>
  static io::Result<UdpSocket> bind(const A&... args) {
    // The lambda's argument is a SocketAddr, for which overload resolution prefers the
    // non-template bind, so this template does not call itself.
    return each_addr([](const SocketAddr& a) { return bind(a); }, args...);
  }

  // `loc` is a defaulted last parameter so that a panic names the line of the user's call, not
  // this header.
  io::Result<Received> recv_from(keel::BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).recv_from_impl(buf);
  }
  io::Result<Received> peek_from(keel::BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).peek_from_impl(buf);
  }
  io::Result<usize> send_to(keel::Bytes buf, const SocketAddr& addr, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).send_to_impl(buf, addr);
  }
  // The first address that `addr` (or host and port) names; none is "no addresses to send data to".
  template <class A>
    requires ToSocketAddrs<A>
  io::Result<usize> send_to(keel::Bytes buf, const A& addr, keel::panic::Caller loc = HESK_CALLER) const {
    // The address is resolved before the moved-from check, which runs only in the final send_to; a
    // failed lookup on a moved-from socket is therefore returned as an error, not a panic.
    return send_to_first(buf, to_socket_addrs(addr), loc);
  }
  template <class H, class P>
    requires ToSocketAddrs<H, P>
  io::Result<usize> send_to(keel::Bytes buf, const H& host, const P& port,
                            keel::panic::Caller loc = HESK_CALLER) const {
    return send_to_first(buf, to_socket_addrs(host, port), loc);
  }
  io::Result<SocketAddr> peer_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).peer_addr_impl();
  }
  io::Result<SocketAddr> local_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).local_addr_impl();
  }
  // connect, retried while interrupted.
  io::Result<Unit> connect(const SocketAddr& addr, keel::panic::Caller loc = HESK_CALLER) const {
    // Connecting a UDP socket exchanges no packets: it fixes the default destination and makes the
    // kernel drop datagrams from other senders.
    return checked(loc).connect_impl(addr);
  }
  // Tries each address that `addr` (or host and port) names.
  template <class A>
    requires ToSocketAddrs<A>
  io::Result<Unit> connect(const A& addr, keel::panic::Caller loc = HESK_CALLER) const {
    // Success means that the kernel accepted the address, not that a peer listens there. The
    // lambda forwards `loc` so that a panic still points at the original caller.
    return each_addr([&](const SocketAddr& a) { return connect(a, loc); }, addr);
  }
  template <class H, class P>
    requires ToSocketAddrs<H, P>
  io::Result<Unit> connect(const H& host, const P& port, keel::panic::Caller loc = HESK_CALLER) const {
    return each_addr([&](const SocketAddr& a) { return connect(a, loc); }, host, port);
  }
  // Needs an earlier connect, since no destination is passed; without one the kernel reports an
  // error.
  io::Result<usize> send(keel::Bytes buf, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).send_nosignal(buf);
  }
  // Does not report the sender; use recv_from for that. Each call consumes one datagram, and bytes
  // that do not fit in `buf` are lost. A result of 0 can be an empty datagram, not an end of
  // stream.
  io::Result<usize> recv(keel::BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).read(buf);
  }
  // Until this is enabled, the kernel refuses sends to a broadcast address with a permission
  // error.
  io::Result<Unit> set_broadcast(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(SOL_SOCKET, SO_BROADCAST, v);
  }
  io::Result<bool> broadcast(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(SOL_SOCKET, SO_BROADCAST);
  }
  io::Result<Unit> set_multicast_loop_v4(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(IPPROTO_IP, IP_MULTICAST_LOOP, v);
  }
  io::Result<bool> multicast_loop_v4(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(IPPROTO_IP, IP_MULTICAST_LOOP);
  }
  // The range is left to the kernel, which takes 0 to 255: a `ttl` of 256 passes the cast
  // unchanged and comes back as an error.
  io::Result<Unit> set_multicast_ttl_v4(u32 ttl, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_int(IPPROTO_IP, IP_MULTICAST_TTL, int(ttl));
  }
  io::Result<u32> multicast_ttl_v4(keel::panic::Caller loc = HESK_CALLER) const {
    // A failed read returns its error from here, so the cast below only sees a value the kernel
    // supplied.
    HESK_TRY_LET(int v, live(loc).get_int(IPPROTO_IP, IP_MULTICAST_TTL));
    return keel::Ok(u32(v));
  }
  io::Result<Unit> set_multicast_loop_v6(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, v);
  }
  io::Result<bool> multicast_loop_v6(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(IPPROTO_IPV6, IPV6_MULTICAST_LOOP);
  }
  // The interface is chosen by its local address here, but by a numeric index in the v6 calls.
  io::Result<Unit> join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface,
                                     keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).join_multicast_v4_impl(group, iface);
  }
  io::Result<Unit> leave_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface,
                                      keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).leave_multicast_v4_impl(group, iface);
  }
  io::Result<Unit> join_multicast_v6(const Ipv6Addr& group, u32 iface, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).join_multicast_v6_impl(group, iface);
  }
  io::Result<Unit> leave_multicast_v6(const Ipv6Addr& group, u32 iface, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).leave_multicast_v6_impl(group, iface);
  }

  const Socket& socket() const { return inner_; }

  // UdpSocket { addr: .., fd: 3 }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // The pointer only selects the overload by type and is not read. The name completes the panic
  // text, as in "use of a moved-from UdpSocket".
  friend constexpr keel::Str socket_owner_name(const UdpSocket*) { return "UdpSocket"; }

  io::Result<usize> send_to_first(keel::Bytes buf, io::Result<socket_addr::SocketAddrs> addrs,
                                  keel::panic::Caller loc) const {
    if (addrs.is_err()) return keel::Err(std::move(addrs.error()));
    // A lookup can succeed with an empty list, so this test must come before the [0] below.
    if (addrs.value().len() == 0) return keel::Err(io::Error::from_static(&errors::NO_SEND_ADDRESSES));
    // Only the first address is used; a failed send does not move on to the next. The SocketAddr
    // argument selects the non-template overload, which ends the chain.
    return send_to(buf, addrs.value().as_slice()[0], loc);
  }
  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<Received> recv_from_impl(keel::BytesMut buf) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket9recv_fromEN4keel5SliceIhEE");
  HESK_EXPORT io::Result<Received> peek_from_impl(keel::BytesMut buf) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket9peek_fromEN4keel5SliceIhEE");
  // The label lists only `buf` and `addr`: `loc` stays in the inline form. A change to these
  // parameters needs a matching change to the label.
  HESK_EXPORT io::Result<usize> send_to_impl(keel::Bytes buf, const SocketAddr& addr) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket7send_toEN4keel5SliceIKhEERKNS2_3net11socket_addr10SocketAddrE");
  HESK_EXPORT io::Result<SocketAddr> peer_addr_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket9peer_addrEv");
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket10local_addrEv");
  HESK_EXPORT io::Result<Unit> connect_impl(const SocketAddr& addr) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket7connectERKN4keel3net11socket_addr10SocketAddrE");
  HESK_EXPORT io::Result<Unit> join_multicast_v4_impl(const Ipv4Addr& group, const Ipv4Addr& iface) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket17join_multicast_v4ERKN4keel3net7ip_addr8Ipv4AddrES7_");
  HESK_EXPORT io::Result<Unit> leave_multicast_v4_impl(const Ipv4Addr& group, const Ipv4Addr& iface) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket18leave_multicast_v4ERKN4keel3net7ip_addr8Ipv4AddrES7_");
  // The final "j" in the label is the mangled unsigned int, for `iface`.
  HESK_EXPORT io::Result<Unit> join_multicast_v6_impl(const Ipv6Addr& group, u32 iface) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket17join_multicast_v6ERKN4keel3net7ip_addr8Ipv6AddrEj");
  HESK_EXPORT io::Result<Unit> leave_multicast_v6_impl(const Ipv6Addr& group, u32 iface) const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net9UdpSocket18leave_multicast_v6ERKN4keel3net7ip_addr8Ipv6AddrEj");
};
// Fails the build if this class or a base adds storage beyond the one Socket.
static_assert(sizeof(UdpSocket) == sizeof(UdpSocket::Socket) && alignof(UdpSocket) == alignof(UdpSocket::Socket));

}  // namespace hesk::net

namespace hesk::sys_common::net {
using UdpSocket = ::hesk::net::UdpSocket;
}  // namespace hesk::sys_common::net
