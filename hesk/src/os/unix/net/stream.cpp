// Unix-domain streams and listeners.
#include "hesk/os/unix/net/stream.h"

#include <string.h>

#include "keel/fmt/builders.h"
#include "socket_ops.h"

namespace hesk::os::unix::net {

// SocketAddr already holds the kernel's form and its length, so no conversion step is needed as
// for TCP.
io::Result<UnixStream> UnixStream::connect_addr(const SocketAddr& addr) {
  Socket s = HESK_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
  HESK_TRY(s.connect_once(addr.as_ptr(), socklen_t(addr.len())));
  return keel::Ok(UnixStream(static_cast<Socket&&>(s)));
}

// The two ends come connected to each other and unnamed; each is moved out of `p` into its own
// stream, which then closes it.
io::Result<UnixStreamPair> UnixStream::pair() {
  sys::pal::unix::net::SocketPair p = HESK_TRY(Socket::new_pair(SOCK_STREAM));
  return keel::Ok(UnixStreamPair{UnixStream(static_cast<Socket&&>(p.first)), UnixStream(static_cast<Socket&&>(p.second))});
}

io::Result<SocketAddr> UnixStream::local_addr_impl() const { return detail::local_addr_of(inner_); }
io::Result<SocketAddr> UnixStream::peer_addr_impl() const { return detail::peer_addr_of(inner_); }

io::Result<UCred> UnixStream::peer_cred_impl() const {
  // Placeholder values that do not reach the caller: success requires the kernel to have filled
  // the full size of the struct.
  ucred c = {1, 1, 1};
  socklen_t len = sizeof c;
  // The kernel recorded these credentials when the connection or pair was made, so they do not
  // follow a later change of user in the peer.
  if (::getsockopt(as_raw_fd(), SOL_SOCKET, SO_PEERCRED, &c, &len) == 0 && len == sizeof c)
    return keel::Ok(UCred{c.uid, c.gid, Option<i32>(c.pid)});
  return keel::Err(io::Error::last_os_error());
}

// Only the byte count is passed on. The sender address adds nothing on a connected stream, and
// bytes that did not fit stay queued for the next read. Truncated control data is still recorded
// in `ancillary`.
io::Result<usize> UnixStream::recv_vectored_with_ancillary_impl(keel::Slice<io::IoSliceMut> bufs,
                                                           SocketAncillary& ancillary) const {
  detail::RecvResult r = HESK_TRY(detail::recv_with_ancillary(inner_, bufs, ancillary));
  return keel::Ok(r.len);
}

io::Result<usize> UnixStream::send_vectored_with_ancillary_impl(keel::Slice<const io::IoSlice> bufs,
                                                           SocketAncillary& ancillary) const {
  // No destination: a stream sends to the peer it is connected to.
  return detail::send_with_ancillary(inner_, bufs, ancillary, nullptr);
}

// As with TCP, an address that cannot be read drops its field instead of failing the output.
keel::fmt::Result UnixStream::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("UnixStream");
  d.field("fd", inner_.as_inner());
  io::Result<SocketAddr> local = local_addr();
  if (local.is_ok()) d.field("local", local.value());
  io::Result<SocketAddr> peer = peer_addr();
  if (peer.is_ok()) d.field("peer", peer.value());
  return d.finish();
}

io::Result<UnixListener> UnixListener::bind_addr(const SocketAddr& addr) {
  Socket s = HESK_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
  // Binding to a path creates a socket file that closing the descriptor does not remove; another
  // bind to that path fails with EADDRINUSE until the file is unlinked.
  if (::bind(s.as_raw_fd(), addr.as_ptr(), socklen_t(addr.len())) == -1) return keel::Err(io::Error::last_os_error());
  // -1: the kernel raises the backlog to its configured maximum.
  if (::listen(s.as_raw_fd(), -1) == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(UnixListener(static_cast<Socket&&>(s)));
}

io::Result<UnixAccepted> UnixListener::accept_impl() const {
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  // Capacity going in, actual size coming out. Clients seldom bind a name, so it is often just the
  // 2-byte family, which from_parts has to accept as an address.
  socklen_t len = sizeof a;
  Socket s = HESK_TRY(inner_.accept(reinterpret_cast<sockaddr*>(&a), &len));
  // On failure the accepted descriptor closes with `s`.
  SocketAddr addr = HESK_TRY(SocketAddr::from_parts(a, len));
  return keel::Ok(UnixAccepted{UnixStream(static_cast<Socket&&>(s)), addr});
}

io::Result<SocketAddr> UnixListener::local_addr_impl() const { return detail::local_addr_of(inner_); }

keel::fmt::Result UnixListener::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("UnixListener");
  d.field("fd", inner_.as_inner());
  io::Result<SocketAddr> local = local_addr();
  if (local.is_ok()) d.field("local", local.value());
  return d.finish();
}

// Never yields None, so a loop over it ends only when the caller leaves it. A failed accept is
// handed out as an item and the next call tries again.
Option<io::Result<UnixStream>> Incoming::next(keel::panic::Caller loc) {
  io::Result<UnixAccepted> r = listener_->accept(loc);
  if (r.is_err()) return io::Result<UnixStream>(keel::Err(std::move(r.error())));
  // Keeps the stream and drops the peer address; call accept directly where the address matters.
  return io::Result<UnixStream>(keel::Ok(std::move(r.value().stream)));
}

}  // namespace hesk::os::unix::net
