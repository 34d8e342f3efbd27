// hesk::os::unix::net::UnixDatagram: Unix-domain datagram sockets.
#pragma once

#include "hesk/os/unix/net/stream.h"

namespace hesk::os::unix::net {

struct UnixDatagramPair;

struct UnixReceived {
  usize len;
  SocketAddr addr;
};

// A receive with ancillary data: the byte count, whether the datagram was cut short
// (MSG_TRUNC) and the sender.
struct AncillaryReceived {
  usize len;
  bool truncated;
  SocketAddr addr;
};

class UnixDatagram {
 public:
  explicit UnixDatagram(Socket s) : inner_(static_cast<Socket&&>(s)) {}
  UnixDatagram(UnixDatagram&&) noexcept = default;
  UnixDatagram& operator=(UnixDatagram&&) noexcept = default;

  static io::Result<UnixDatagram> bind(path::Path p) {
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return bind_addr(a);
  }
  HESK_EXPORT static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
  HESK_EXPORT static io::Result<UnixDatagram> unbound();
  HESK_EXPORT static io::Result<UnixDatagramPair> pair();
  io::Result<Unit> connect(path::Path p) const {
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return connect_addr(a);
  }
  // One connect, not retried.
  HESK_EXPORT io::Result<Unit> connect_addr(const SocketAddr& addr) const;

  io::Result<UnixDatagram> try_clone(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(Socket s, live(loc).duplicate());
    return keel::Ok(UnixDatagram(static_cast<Socket&&>(s)));
  }
  HESK_EXPORT io::Result<SocketAddr> local_addr() const;
  HESK_EXPORT io::Result<SocketAddr> peer_addr() const;

  HESK_EXPORT io::Result<UnixReceived> recv_from(BytesMut buf) const;
  HESK_EXPORT io::Result<UnixReceived> peek_from(BytesMut buf) const;
  io::Result<usize> recv(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).read(buf); }
  io::Result<usize> peek(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).peek(buf); }
  io::Result<usize> send_to(Bytes buf, path::Path p) const {
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return send_to_addr(buf, a);
  }
  // sendto with MSG_NOSIGNAL.
  HESK_EXPORT io::Result<usize> send_to_addr(Bytes buf, const SocketAddr& addr) const;
  // A plain write on a connected socket.
  io::Result<usize> send(Bytes buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).write(buf); }

  HESK_EXPORT io::Result<usize> send_vectored_with_ancillary(keel::Slice<const io::IoSlice> bufs,
                                                             SocketAncillary& ancillary) const;
  // To the socket at `path` (converted as for bind, before any call).
  HESK_EXPORT io::Result<usize> send_vectored_with_ancillary_to(keel::Slice<const io::IoSlice> bufs,
                                                                SocketAncillary& ancillary, path::Path p) const;
  HESK_EXPORT io::Result<AncillaryReceived> recv_vectored_with_ancillary_from(keel::Slice<io::IoSliceMut> bufs,
                                                                              SocketAncillary& ancillary) const;
  // (count, data truncated); the sender address is still converted.
  struct CountTruncated {
    usize len;
    bool truncated;
  };
  HESK_EXPORT io::Result<CountTruncated> recv_vectored_with_ancillary(keel::Slice<io::IoSliceMut> bufs,
                                                                      SocketAncillary& ancillary) const;

  io::Result<Unit> set_read_timeout(Option<Duration> d, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_timeout(d, SO_RCVTIMEO);
  }
  io::Result<Unit> set_write_timeout(Option<Duration> d, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_timeout(d, SO_SNDTIMEO);
  }
  io::Result<Option<Duration>> read_timeout(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).timeout(SO_RCVTIMEO);
  }
  io::Result<Option<Duration>> write_timeout(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).timeout(SO_SNDTIMEO);
  }
  io::Result<Unit> set_nonblocking(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_nonblocking(v);
  }
  io::Result<Option<io::Error>> take_error(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).take_error();
  }
  io::Result<Unit> shutdown(Shutdown how, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).shutdown(how);
  }
  io::Result<Unit> set_passcred(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(SOL_SOCKET, SO_PASSCRED, v);
  }
  io::Result<bool> passcred(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(SOL_SOCKET, SO_PASSCRED);
  }
  io::Result<Unit> set_mark(u32 mark, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_int(SOL_SOCKET, SO_MARK, int(mark));
  }

  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  os::fd::RawFd into_raw_fd() && { return static_cast<Socket&&>(inner_).into_raw_fd(); }
  static UnixDatagram from_raw_fd(os::fd::RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return UnixDatagram(Socket::from_raw_fd(fd, loc));
  }

  // UnixDatagram { fd: FileDesc(OwnedFd { fd: 3 }), local: .., peer: .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  Socket& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, "UnixDatagram", loc); }
  const Socket& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, "UnixDatagram", loc); }
  Socket inner_;
};

struct UnixDatagramPair {
  UnixDatagram first;
  UnixDatagram second;
};

}  // namespace hesk::os::unix::net
