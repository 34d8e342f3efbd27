// hesk::os::unix::net::UnixStream and UnixListener: Unix-domain stream sockets.
#pragma once

#include "hesk/net/shutdown.h"
#include "hesk/net/socket_owner.h"
#include "hesk/os/unix/net/addr.h"
#include "hesk/os/unix/net/ancillary.h"
#include "hesk/sys/pal/unix/net.h"
#include "keel/iter.h"
#include "keel/time.h"

namespace hesk::os::unix::net {

// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using ::hesk::net::Shutdown;
using keel::Unit;
using keel::time::Duration;
using sys::pal::unix::net::Socket;

// Peer credentials of a stream (SO_PEERCRED).
struct UCred {
  u32 uid;
  u32 gid;
  Option<i32> pid;
};

struct UnixStreamPair;

class UnixStream : public ::hesk::net::detail::SocketOwner<UnixStream>,
                   public ::hesk::net::detail::SocketStream<UnixStream>,
                   public ::hesk::net::detail::DataSocket<UnixStream>,
                   public ::hesk::net::detail::UnixSocketOptions<UnixStream> {
 public:
  explicit UnixStream(Socket s) : SocketOwner(static_cast<Socket&&>(s)) {}
  UnixStream(UnixStream&&) noexcept = default;
  UnixStream& operator=(UnixStream&&) noexcept = default;

  static io::Result<UnixStream> connect(path::Path p) {
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return connect_addr(a);
  }
  // socket + one connect (an interrupted connect is returned, not retried).
  HESK_EXPORT static io::Result<UnixStream> connect_addr(const SocketAddr& addr);
  HESK_EXPORT static io::Result<UnixStreamPair> pair();

  io::Result<SocketAddr> local_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).local_addr_impl();
  }
  io::Result<SocketAddr> peer_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).peer_addr_impl();
  }
  io::Result<UCred> peer_cred(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).peer_cred_impl(); }
  // A plain write: with SIGPIPE at its default a closed peer raises the signal.
  io::Result<usize> write(Bytes buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).write(buf); }

  // recvmsg with MSG_CMSG_CLOEXEC into `bufs` and the ancillary buffer; gives the count.
  io::Result<usize> recv_vectored_with_ancillary(keel::Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary,
                                                 keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).recv_vectored_with_ancillary_impl(bufs, ancillary);
  }
  // sendmsg of `bufs` with the ancillary messages (none when it is empty).
  io::Result<usize> send_vectored_with_ancillary(keel::Slice<const io::IoSlice> bufs, SocketAncillary& ancillary,
                                                 keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).send_vectored_with_ancillary_impl(bufs, ancillary);
  }

  const Socket& socket() const { return inner_; }

  // UnixStream { fd: FileDesc(OwnedFd { fd: 3 }), local: .., peer: .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend constexpr keel::Str socket_owner_name(const UnixStream*) { return "UnixStream"; }

  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net10UnixStream10local_addrEv");
  HESK_EXPORT io::Result<SocketAddr> peer_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net10UnixStream9peer_addrEv");
  HESK_EXPORT io::Result<UCred> peer_cred_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net10UnixStream9peer_credEv");
  HESK_EXPORT io::Result<usize> recv_vectored_with_ancillary_impl(keel::Slice<io::IoSliceMut> bufs,
                                                                  SocketAncillary& ancillary) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net10UnixStream28recv_vectored_with_ancillaryEN4keel5SliceINS_2io10IoSliceMutEEERNS2_15SocketAncillaryE");
  HESK_EXPORT io::Result<usize> send_vectored_with_ancillary_impl(keel::Slice<const io::IoSlice> bufs,
                                                                  SocketAncillary& ancillary) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net10UnixStream28send_vectored_with_ancillaryEN4keel5SliceIKNS_2io7IoSliceEEERNS2_15SocketAncillaryE");
};
static_assert(sizeof(UnixStream) == sizeof(Socket) && alignof(UnixStream) == alignof(Socket));

struct UnixStreamPair {
  UnixStream first;
  UnixStream second;
};

struct UnixAccepted {
  UnixStream stream;
  SocketAddr addr;
};

class UnixListener;

// The connections a listener accepts; it never ends (a failure is an error item).
class Incoming {
 public:
  explicit Incoming(const UnixListener& l) : listener_(&l) {}
  // Range-for works too (keel/iter.h); the loop ends only by break.
  HESK_EXPORT Option<io::Result<UnixStream>> next(keel::panic::Caller loc = HESK_CALLER);

 private:
  const UnixListener* listener_;
};

class UnixListener : public ::hesk::net::detail::SocketOwner<UnixListener> {
 public:
  explicit UnixListener(Socket s) : SocketOwner(static_cast<Socket&&>(s)) {}
  UnixListener(UnixListener&&) noexcept = default;
  UnixListener& operator=(UnixListener&&) noexcept = default;

  static io::Result<UnixListener> bind(path::Path p) {
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return bind_addr(a);
  }
  // socket, bind, listen with the kernel's largest backlog.
  HESK_EXPORT static io::Result<UnixListener> bind_addr(const SocketAddr& addr);
  io::Result<UnixAccepted> accept(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).accept_impl(); }
  Incoming incoming(keel::panic::Caller loc = HESK_CALLER) const { return Incoming(checked(loc)); }
  io::Result<SocketAddr> local_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).local_addr_impl();
  }

  // UnixListener { fd: FileDesc(OwnedFd { fd: 3 }), local: .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend constexpr keel::Str socket_owner_name(const UnixListener*) { return "UnixListener"; }

  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<UnixAccepted> accept_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixListener6acceptEv");
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixListener10local_addrEv");
};
static_assert(sizeof(UnixListener) == sizeof(Socket) && alignof(UnixListener) == alignof(Socket));

}  // namespace hesk::os::unix::net
