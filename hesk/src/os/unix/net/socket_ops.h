// The operations that Unix stream and datagram sockets share: address queries and the
// message calls with ancillary data.
#pragma once

#include "hesk/os/unix/net/ancillary.h"
#include "hesk/os/unix/net/addr.h"
#include "hesk/sys/pal/unix/net.h"

namespace hesk::os::unix::net::detail {

using sys::pal::unix::net::Socket;

// getsockname / getpeername into a zeroed sockaddr_un, then from_parts.
io::Result<SocketAddr> local_addr_of(const Socket& s);
io::Result<SocketAddr> peer_addr_of(const Socket& s);

struct RecvResult {
  usize len;
  bool data_truncated;
  sockaddr_un addr;
  socklen_t addr_len;
};
// recvmsg(MSG_CMSG_CLOEXEC) with the whole ancillary buffer as control space.
io::Result<RecvResult> recv_with_ancillary(const Socket& s, keel::Slice<io::IoSliceMut> bufs, SocketAncillary& anc);
// sendmsg(flags 0) with the ancillary messages, to `to` when given.
io::Result<usize> send_with_ancillary(const Socket& s, keel::Slice<const io::IoSlice> bufs, SocketAncillary& anc,
                                      const CUnixAddr* to);

}  // namespace hesk::os::unix::net::detail
