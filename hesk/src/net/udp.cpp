// UDP sockets: binding, datagrams with addresses, multicast membership and the Debug form.
#include "hesk/net/udp.h"

#include "hesk/sys/pal/unix/cvt.h"
#include "keel/fmt/builders.h"

namespace hesk::net {

namespace detail {
// Opens UDP sockets, moves datagrams together with their addresses and changes multicast
// membership. Receiving and peeking run through one helper and differ only in the flags they pass;
// joining and leaving share one helper per address family and differ only in the socket option.
// Outgoing addresses are converted to a C form held in a local for the length of the call, and
// incoming ones are converted back from zeroed storage. The two address queries are declared here
// and defined with the TCP code.
io::Result<SocketAddr> local_addr_of(const sys::pal::unix::net::Socket& s);
io::Result<SocketAddr> peer_addr_of(const sys::pal::unix::net::Socket& s);
}  // namespace detail

namespace {

using sys_common::net::CSocketAddr;
using sys_common::net::socket_addr_to_c;

io::Result<Received> recv_from_flags(const UdpSocket::Socket& s, keel::BytesMut buf, int flags) {
  sockaddr_storage storage;
  memset(&storage, 0, sizeof storage);
  socklen_t len = sizeof storage;
  keel::usize n = HESK_TRY(s.recv_from_with_flags(buf, flags, reinterpret_cast<sockaddr*>(&storage), &len));
  // The buffer is already filled by now; if the sender's address cannot be converted, the error
  // takes the place of the byte count.
  SocketAddr from = HESK_TRY(sys_common::net::socket_addr_from_c(&storage, keel::usize(len)));
  return keel::Ok(Received{n, from});
}

io::Result<keel::Unit> membership_v4(const UdpSocket::Socket& s, int op, const Ipv4Addr& group, const Ipv4Addr& iface) {
  ip_mreq m;
  m.imr_multiaddr = sys_common::net::ipv4_to_c(group);
  m.imr_interface = sys_common::net::ipv4_to_c(iface);
  return sys::pal::unix::net::setsockopt(s.as_raw_fd(), IPPROTO_IP, op, m);
}

// Unlike the IPv4 form, this one names the interface by index, and index 0 leaves the choice to
// the kernel.
io::Result<keel::Unit> membership_v6(const UdpSocket::Socket& s, int op, const Ipv6Addr& group, keel::u32 iface) {
  ipv6_mreq m;
  m.ipv6mr_multiaddr = sys_common::net::ipv6_to_c(group);
  m.ipv6mr_interface = iface;
  return sys::pal::unix::net::setsockopt(s.as_raw_fd(), IPPROTO_IPV6, op, m);
}

}  // namespace

io::Result<UdpSocket> UdpSocket::bind(const SocketAddr& addr) {
  CSocketAddr c = socket_addr_to_c(addr);
  Socket s = HESK_TRY(Socket::new_raw(addr.is_ipv4() ? AF_INET : AF_INET6, SOCK_DGRAM));
  // No listen follows, as a datagram socket can receive as soon as it is bound.
  if (::bind(s.as_raw_fd(), c.as_ptr(), c.len) == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(UdpSocket(static_cast<Socket&&>(s)));
}

io::Result<Received> UdpSocket::recv_from_impl(keel::BytesMut buf) const { return recv_from_flags(inner_, buf, 0); }
io::Result<Received> UdpSocket::peek_from_impl(keel::BytesMut buf) const {
  // MSG_PEEK leaves the datagram queued, so the next receive returns the same one.
  return recv_from_flags(inner_, buf, MSG_PEEK);
}

io::Result<UdpSocket::usize> UdpSocket::send_to_impl(keel::Bytes buf, const SocketAddr& addr) const {
  CSocketAddr c = socket_addr_to_c(addr);
  return inner_.send_to(buf, c.as_ptr(), c.len);
}

io::Result<SocketAddr> UdpSocket::peer_addr_impl() const { return detail::peer_addr_of(inner_); }
io::Result<SocketAddr> UdpSocket::local_addr_impl() const { return detail::local_addr_of(inner_); }

// Connecting a datagram socket exchanges no packets: it fixes the default destination and makes
// the kernel drop datagrams from other senders. Calling it again replaces the peer.
io::Result<keel::Unit> UdpSocket::connect_impl(const SocketAddr& addr) const {
  CSocketAddr c = socket_addr_to_c(addr);
  io::Result<int> r = sys::pal::unix::check_syscall_retry([&] { return ::connect(inner_.as_raw_fd(), c.as_ptr(), c.len); });
  // On success r holds just connect's zero, so the int is discarded and Unit returned.
  if (r.is_err()) return keel::Err(std::move(r.error()));
  return keel::Ok();
}

io::Result<keel::Unit> UdpSocket::join_multicast_v4_impl(const Ipv4Addr& group, const Ipv4Addr& iface) const {
  return membership_v4(inner_, IP_ADD_MEMBERSHIP, group, iface);
}
// The group and interface should be those given when joining, since the kernel looks the
// membership up by them and fails if there is none.
io::Result<keel::Unit> UdpSocket::leave_multicast_v4_impl(const Ipv4Addr& group, const Ipv4Addr& iface) const {
  return membership_v4(inner_, IP_DROP_MEMBERSHIP, group, iface);
}
io::Result<keel::Unit> UdpSocket::join_multicast_v6_impl(const Ipv6Addr& group, keel::u32 iface) const {
  return membership_v6(inner_, IPV6_ADD_MEMBERSHIP, group, iface);
}
io::Result<keel::Unit> UdpSocket::leave_multicast_v6_impl(const Ipv6Addr& group, keel::u32 iface) const {
  return membership_v6(inner_, IPV6_DROP_MEMBERSHIP, group, iface);
}

keel::fmt::Result UdpSocket::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("UdpSocket");
  io::Result<SocketAddr> addr = local_addr();
  if (addr.is_ok()) d.field("addr", addr.value());
  const int fd = as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace hesk::net
