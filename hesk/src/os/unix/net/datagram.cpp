// Unix-domain datagram sockets.
#include "hesk/os/unix/net/datagram.h"

#include <string.h>

#include "keel/fmt/builders.h"
#include "socket_ops.h"

namespace hesk::os::unix::net {

namespace {

// Provides Unix datagram sockets: creating, binding, connecting, and sending or receiving with or
// without control messages. Plain receives and peeks share one helper, while the ancillary calls
// delegate to shared send and receive routines and only adapt their arguments and results. Sender
// addresses pass through SocketAddr::from_parts, which also accepts the zero length reported for
// an unbound sender. A new descriptor belongs to a local Socket until it is moved into the
// returned object, so a failed step closes it.
io::Result<UnixReceived> recv_from_flags(const Socket& s, BytesMut buf, int flags) {
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  socklen_t len = sizeof a;
  usize n = HESK_TRY(s.recv_from_with_flags(buf, flags, reinterpret_cast<sockaddr*>(&a), &len));
  SocketAddr from = HESK_TRY(SocketAddr::from_parts(a, len));
  return keel::Ok(UnixReceived{n, from});
}

}  // namespace

io::Result<UnixDatagram> UnixDatagram::bind_addr(const SocketAddr& addr) {
  Socket s = HESK_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM));
  // The length passed is the address's own, not the structure's size; for an abstract name, extra
  // zero bytes would become part of the name. On Linux an unnamed address makes the kernel pick an
  // abstract one.
  if (::bind(s.as_raw_fd(), addr.as_ptr(), socklen_t(addr.len())) == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(UnixDatagram(static_cast<Socket&&>(s)));
}

io::Result<UnixDatagram> UnixDatagram::unbound() {
  // An unbound socket can still send, but its receivers see an unnamed sender and have no address
  // to reply to.
  Socket s = HESK_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM));
  return keel::Ok(UnixDatagram(static_cast<Socket&&>(s)));
}

io::Result<UnixDatagramPair> UnixDatagram::pair() {
  // The two sockets are already connected to each other and have no names.
  sys::pal::unix::net::SocketPair p = HESK_TRY(Socket::new_pair(SOCK_DGRAM));
  return keel::Ok(
      UnixDatagramPair{UnixDatagram(static_cast<Socket&&>(p.first)), UnixDatagram(static_cast<Socket&&>(p.second))});
}

io::Result<Unit> UnixDatagram::connect_addr_impl(const SocketAddr& addr) const {
  return inner_.connect_once(addr.as_ptr(), socklen_t(addr.len()));
}

io::Result<SocketAddr> UnixDatagram::local_addr_impl() const { return detail::local_addr_of(inner_); }
io::Result<SocketAddr> UnixDatagram::peer_addr_impl() const { return detail::peer_addr_of(inner_); }

io::Result<UnixReceived> UnixDatagram::recv_from_impl(BytesMut buf) const { return recv_from_flags(inner_, buf, 0); }
io::Result<UnixReceived> UnixDatagram::peek_from_impl(BytesMut buf) const {
  // The datagram stays queued, so a later receive sees it again.
  return recv_from_flags(inner_, buf, MSG_PEEK);
}

io::Result<usize> UnixDatagram::send_to_addr_impl(Bytes buf, const SocketAddr& addr) const {
  // MSG_NOSIGNAL makes a broken connection come back as an EPIPE error instead of raising SIGPIPE,
  // which would kill the process by default.
  ssize_t n = ::sendto(as_raw_fd(), buf.ptr, buf.len, MSG_NOSIGNAL, addr.as_ptr(), socklen_t(addr.len()));
  if (n == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(usize(n));
}

io::Result<usize> UnixDatagram::send_vectored_with_ancillary_impl(keel::Slice<const io::IoSlice> bufs,
                                                             SocketAncillary& ancillary) const {
  // The null destination means the message goes to the connected peer; without one the send fails.
  return detail::send_with_ancillary(inner_, bufs, ancillary, nullptr);
}

io::Result<usize> UnixDatagram::send_vectored_with_ancillary_to_impl(keel::Slice<const io::IoSlice> bufs,
                                                                SocketAncillary& ancillary, path::Path p) const {
  // Path errors, such as an interior NUL, return here before anything is sent. The converted
  // address is a local, so the pointer passed below is valid only during that call.
  CUnixAddr to = HESK_TRY(sockaddr_un_of(p.as_bytes()));
  return detail::send_with_ancillary(inner_, bufs, ancillary, &to);
}

io::Result<AncillaryReceived> UnixDatagram::recv_vectored_with_ancillary_from_impl(keel::Slice<io::IoSliceMut> bufs,
                                                                              SocketAncillary& ancillary) const {
  detail::RecvResult r = HESK_TRY(detail::recv_with_ancillary(inner_, bufs, ancillary));
  SocketAddr from = HESK_TRY(SocketAddr::from_parts(r.addr, r.addr_len));
  return keel::Ok(AncillaryReceived{r.len, r.data_truncated, from});
}

io::Result<UnixDatagram::CountTruncated> UnixDatagram::recv_vectored_with_ancillary_impl(
    keel::Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) const {
  // Built on the variant that reports the sender, so an error in converting that address is
  // returned here as well, even though the address itself is dropped.
  AncillaryReceived r = HESK_TRY(recv_vectored_with_ancillary_from(bufs, ancillary));
  return keel::Ok(CountTruncated{r.len, r.truncated});
}

keel::fmt::Result UnixDatagram::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("UnixDatagram");
  d.field("fd", inner_.as_inner());
  // An address whose query fails is left out; an unconnected socket, for instance, prints no peer.
  io::Result<SocketAddr> local = local_addr();
  if (local.is_ok()) d.field("local", local.value());
  io::Result<SocketAddr> peer = peer_addr();
  if (peer.is_ok()) d.field("peer", peer.value());
  return d.finish();
}

}  // namespace hesk::os::unix::net
