// The members the socket owners (TCP, UDP, Unix-domain) share, written once as mix-ins.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "hesk/io/error.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/net/shutdown.h"
#include "hesk/os/fd/owned.h"
#include "hesk/sys/pal/unix/net.h"
#include "keel/fmt/format.h"
#include "keel/result.h"
#include "keel/time.h"

namespace hesk::net::detail {

// How the mix-ins below reach the owner's socket: through the owner's moved-from check.
struct OwnerAccess {
  template <class Self, class Mixin>
  static const sys::pal::unix::net::Socket& live(const Mixin& mixin, keel::panic::Caller loc) {
    return static_cast<const Self&>(mixin).live(loc);
  }
};

// The owner of one socket descriptor and the calls every owner has. `Self` derives from it, has
// an explicit constructor from a Socket and names itself through a hidden friend
// `keel::Str socket_owner_name(const Self*)`: the type in the panic "use of a moved-from <type>",
// raised at the caller's line by every call on a moved-from value instead of passing descriptor
// -1 to the system. The owner's record is the Socket alone.
template <class Self>
class SocketOwner {
 public:
  // A second handle to the same socket (close-on-exec, numbered 3 or higher).
  io::Result<Self> try_clone(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(Socket s, live(loc).duplicate());
    return keel::Ok(Self(static_cast<Socket&&>(s)));
  }
  io::Result<keel::Option<io::Error>> take_error(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).take_error();
  }
  io::Result<keel::Unit> set_nonblocking(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_nonblocking(v);
  }

  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).as_fd(); }
  os::fd::RawFd into_raw_fd() && { return static_cast<Socket&&>(inner_).into_raw_fd(); }
  static Self from_raw_fd(os::fd::RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return Self(Socket::from_raw_fd(fd, loc));
  }

 protected:
  using Socket = sys::pal::unix::net::Socket;

  explicit SocketOwner(Socket s) : inner_(static_cast<Socket&&>(s)) {}

  Socket& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, type_name(), loc); }
  const Socket& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, type_name(), loc); }
  // The owner itself after the check, for members whose bodies live in the library.
  const Self& checked(keel::panic::Caller loc) const { return (void)live(loc), static_cast<const Self&>(*this); }

  Socket inner_;

 private:
  friend struct OwnerAccess;
  static constexpr keel::Str type_name() { return socket_owner_name(static_cast<const Self*>(nullptr)); }
};

// The read and write timeouts and peek: every owner that carries data (all but the listeners).
template <class Self>
class DataSocket {
 public:
  io::Result<keel::Unit> set_read_timeout(keel::Option<keel::time::Duration> d,
                                          keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).set_timeout(d, SO_RCVTIMEO);
  }
  io::Result<keel::Unit> set_write_timeout(keel::Option<keel::time::Duration> d,
                                           keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).set_timeout(d, SO_SNDTIMEO);
  }
  io::Result<keel::Option<keel::time::Duration>> read_timeout(keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).timeout(SO_RCVTIMEO);
  }
  io::Result<keel::Option<keel::time::Duration>> write_timeout(keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).timeout(SO_SNDTIMEO);
  }
  // recv with MSG_PEEK: the bytes stay queued.
  io::Result<keel::usize> peek(keel::BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).peek(buf);
  }
};

// IP_TTL, of the IP sockets (TCP streams and listeners, UDP).
template <class Self>
class IpTtl {
 public:
  io::Result<keel::Unit> set_ttl(keel::u32 ttl, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).set_int(IPPROTO_IP, IP_TTL, int(ttl));
  }
  io::Result<keel::u32> ttl(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(int v, OwnerAccess::live<Self>(*this, loc).get_int(IPPROTO_IP, IP_TTL));
    return keel::Ok(keel::u32(v));
  }
};

// SO_PASSCRED and SO_MARK, of the Unix-domain streams and datagram sockets.
template <class Self>
class UnixSocketOptions {
 public:
  io::Result<keel::Unit> set_passcred(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).set_bool(SOL_SOCKET, SO_PASSCRED, v);
  }
  io::Result<bool> passcred(keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).get_bool(SOL_SOCKET, SO_PASSCRED);
  }
  io::Result<keel::Unit> set_mark(keel::u32 mark, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).set_int(SOL_SOCKET, SO_MARK, int(mark));
  }
};

// The stream calls (io::Read and io::Write over the socket) and shutdown, of the TCP and
// Unix-domain streams. `Self` supplies `write`: a TCP stream sends with MSG_NOSIGNAL, a
// Unix-domain stream writes plainly. The members here take the place of io::Read's and
// io::Write's defaults.
template <class Self>
class SocketStream : public io::Read<Self>, public io::Write<Self> {
 public:
  io::Result<keel::usize> read(keel::BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).read(buf);
  }
  io::Result<keel::Unit> read_buf(keel::io::BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).read_buf(cursor);
  }
  io::Result<keel::usize> read_vectored(keel::Slice<io::IoSliceMut> bufs,
                                        keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).read_vectored(bufs);
  }
  io::Result<keel::usize> write_vectored(keel::Slice<const io::IoSlice> bufs,
                                         keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).write_vectored(bufs);
  }
  io::Result<keel::Unit> flush() const { return keel::Ok(); }
  io::Result<keel::Unit> shutdown(Shutdown how, keel::panic::Caller loc = HESK_CALLER) const {
    return OwnerAccess::live<Self>(*this, loc).shutdown(how);
  }
};

}  // namespace hesk::net::detail
