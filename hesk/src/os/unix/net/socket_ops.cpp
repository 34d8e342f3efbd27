// Address queries and the message calls shared by Unix stream and datagram sockets.
#include "socket_ops.h"

#include <string.h>
#include <unistd.h>

namespace hesk::os::unix::net::detail {

namespace {

// The length goes to from_parts with the bytes because it carries meaning for Unix addresses: an
// unnamed socket reports just the 2-byte family, and an abstract name may contain zero bytes.
template <class F>
io::Result<SocketAddr> query(F&& call) {
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  socklen_t len = sizeof a;
  if (call(reinterpret_cast<sockaddr*>(&a), &len) == -1) return keel::Err(io::Error::last_os_error());
  return SocketAddr::from_parts(a, len);
}

}  // namespace

io::Result<SocketAddr> local_addr_of(const Socket& s) {
  return query([&](sockaddr* a, socklen_t* l) { return ::getsockname(s.as_raw_fd(), a, l); });
}

io::Result<SocketAddr> peer_addr_of(const Socket& s) {
  return query([&](sockaddr* a, socklen_t* l) { return ::getpeername(s.as_raw_fd(), a, l); });
}

io::Result<RecvResult> recv_with_ancillary(const Socket& s, keel::Slice<io::IoSliceMut> bufs, SocketAncillary& anc) {
  RecvResult out;
  memset(&out.addr, 0, sizeof out.addr);
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_name = &out.addr;
  msg.msg_namelen = sizeof out.addr;
  // Relies on IoSliceMut having the layout of iovec; the same holds for IoSlice in the send path.
  msg.msg_iov = reinterpret_cast<iovec*>(bufs.ptr);
  msg.msg_iovlen = bufs.len;
  // The whole capacity is offered, not just the filled part, so messages already in the buffer may
  // be overwritten.
  BytesMut control = anc.buffer();
  msg.msg_control = control.len ? control.ptr : nullptr;
  msg.msg_controllen = control.len;
  // A failed receive returns here, before set_received runs on `anc`.
  out.len = HESK_TRY(s.recv_msg(&msg, MSG_CMSG_CLOEXEC));
  // After MSG_CTRUNC the length still covers the whole messages the kernel wrote, and the
  // descriptors in them are the caller's, as after any receive.
  anc.set_received(usize(msg.msg_controllen), (msg.msg_flags & MSG_CTRUNC) != 0);
  // Set when a datagram was longer than `bufs`: 100 bytes received into 64 give len 64 and true,
  // and the other 36 are lost.
  out.data_truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  out.addr_len = msg.msg_namelen;
  return keel::Ok(out);
}

io::Result<usize> send_with_ancillary(const Socket& s, keel::Slice<const io::IoSlice> bufs, SocketAncillary& anc,
                                      const CUnixAddr* to) {
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  // Without `to` the name stays null from the memset, and the message goes to the connected peer.
  // The const_cast is needed because msghdr serves both directions; sendmsg does not write to the
  // address.
  if (to != nullptr) {
    msg.msg_name = const_cast<sockaddr_un*>(&to->addr);
    msg.msg_namelen = to->len;
  }
  msg.msg_iov = const_cast<iovec*>(reinterpret_cast<const iovec*>(bufs.ptr));
  msg.msg_iovlen = bufs.len;
  anc.set_truncated(false);
  // Unlike the receive path, only the filled length is passed, since bytes beyond it are not
  // messages. With nothing added, both control fields are null and zero.
  msg.msg_control = anc.len() > 0 ? anc.buffer().ptr : nullptr;
  msg.msg_controllen = anc.len();
  return s.send_msg(&msg, 0);
}

}  // namespace hesk::os::unix::net::detail
