// hesk::os::unix::net::UnixDatagram: Unix-domain datagram sockets.
#pragma once

#include "hesk/os/unix/net/stream.h"

namespace hesk::os::unix::net {

// Gives a Unix-domain datagram socket as a move-only owner around one Socket. Calls that take a
// path turn it into a SocketAddr and go on to the address form, apart from the ancillary send,
// which hands its path to the out-of-line body. Most inline members pass their caller's location
// to checked() and then run a private _impl body, while recv, send and shutdown reach the Socket
// directly through live(). A socket from bind or unbound needs connect before send, whereas
// send_to names its target on each call.
struct UnixDatagramPair;

struct UnixReceived {
  // Zero is a valid count here: a datagram may be empty, so it does not mean end of stream.
  usize len;
  SocketAddr addr;
};

// A receive with ancillary data: the byte count, whether the datagram was cut short
// (MSG_TRUNC) and the sender.
struct AncillaryReceived {
  usize len;
  // The kernel drops the tail of a datagram that doesn't fit: 10 bytes received into 4 bytes of
  // buffers lose the other 6, and a further receive starts at the next datagram.
  bool truncated;
  SocketAddr addr;
};

// The bases take this class as their template argument, so their shared code can work on the
// derived type without virtual calls.
class UnixDatagram : public ::hesk::net::detail::SocketOwner<UnixDatagram>,
                     public ::hesk::net::detail::DataSocket<UnixDatagram>,
                     public ::hesk::net::detail::UnixSocketOptions<UnixDatagram> {
 public:
  // Takes over the Socket, which must already be a Unix datagram socket, as nothing is tested
  // here.
  explicit UnixDatagram(Socket s) : SocketOwner(static_cast<Socket&&>(s)) {}
  // Declaring the moves suppresses the copies, so two objects can't own one descriptor.
  UnixDatagram(UnixDatagram&&) noexcept = default;
  UnixDatagram& operator=(UnixDatagram&&) noexcept = default;

  static io::Result<UnixDatagram> bind(path::Path p) {
    // A path that can't be converted returns its error here, before bind_addr is called.
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return bind_addr(a);
  }
  // Binding to a pathname makes a file system entry that outlives the descriptor; until it is
  // unlinked, another bind to that path fails with "address in use".
  HESK_EXPORT static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
  HESK_EXPORT static io::Result<UnixDatagram> unbound();
  HESK_EXPORT static io::Result<UnixDatagramPair> pair();
  io::Result<Unit> connect(path::Path p, keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    // Passes loc on; otherwise the default would name this line instead of the user's call.
    return connect_addr(a, loc);
  }
  // One connect, not retried.
  io::Result<Unit> connect_addr(const SocketAddr& addr, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).connect_addr_impl(addr);
  }

  io::Result<SocketAddr> local_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).local_addr_impl();
  }
  io::Result<SocketAddr> peer_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).peer_addr_impl();
  }

  io::Result<UnixReceived> recv_from(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).recv_from_impl(buf);
  }
  io::Result<UnixReceived> peek_from(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).peek_from_impl(buf);
  }
  io::Result<usize> recv(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).read(buf); }
  io::Result<usize> send_to(Bytes buf, path::Path p, keel::panic::Caller loc = HESK_CALLER) const {
    // Conversion comes before the check of this object, so a bad path is reported first.
    HESK_TRY_LET(SocketAddr a, SocketAddr::from_pathname(p));
    return send_to_addr(buf, a, loc);
  }
  // sendto with MSG_NOSIGNAL.
  io::Result<usize> send_to_addr(Bytes buf, const SocketAddr& addr, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).send_to_addr_impl(buf, addr);
  }
  // A plain write on a connected socket.
  io::Result<usize> send(Bytes buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).write(buf); }

  io::Result<usize> send_vectored_with_ancillary(keel::Slice<const io::IoSlice> bufs, SocketAncillary& ancillary,
                                                 keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).send_vectored_with_ancillary_impl(bufs, ancillary);
  }
  // To the socket at `path` (converted as for bind, before any call).
  io::Result<usize> send_vectored_with_ancillary_to(keel::Slice<const io::IoSlice> bufs, SocketAncillary& ancillary,
                                                    path::Path p, keel::panic::Caller loc = HESK_CALLER) const {
    // Unlike send_to, the object is checked first and the path is converted inside the body.
    return checked(loc).send_vectored_with_ancillary_to_impl(bufs, ancillary, p);
  }
  io::Result<AncillaryReceived> recv_vectored_with_ancillary_from(keel::Slice<io::IoSliceMut> bufs,
                                                                  SocketAncillary& ancillary,
                                                                  keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).recv_vectored_with_ancillary_from_impl(bufs, ancillary);
  }
  // (count, data truncated); the sender address is still converted.
  struct CountTruncated {
    usize len;
    bool truncated;
  };
  io::Result<CountTruncated> recv_vectored_with_ancillary(keel::Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary,
                                                          keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).recv_vectored_with_ancillary_impl(bufs, ancillary);
  }

  io::Result<Unit> shutdown(Shutdown how, keel::panic::Caller loc = HESK_CALLER) const {
    // Shutdown stops traffic in the chosen directions but leaves the descriptor open and owned.
    return live(loc).shutdown(how);
  }

  // UnixDatagram { fd: FileDesc(OwnedFd { fd: 3 }), local: .., peer: .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Found by argument-dependent lookup; the pointer only selects the overload and is not read.
  friend constexpr keel::Str socket_owner_name(const UnixDatagram*) { return "UnixDatagram"; }

  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<Unit> connect_addr_impl(const SocketAddr& addr) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram12connect_addrERKNS2_10SocketAddrE");
  // The label is the mangled name of local_addr() without the Caller parameter, which the inline
  // wrapper adds. The compiler doesn't compare label and signature, so a changed parameter list
  // needs its label edited by hand.
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram10local_addrEv");
  HESK_EXPORT io::Result<SocketAddr> peer_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram9peer_addrEv");
  HESK_EXPORT io::Result<UnixReceived> recv_from_impl(BytesMut buf) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram9recv_fromEN4keel5SliceIhEE");
  HESK_EXPORT io::Result<UnixReceived> peek_from_impl(BytesMut buf) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram9peek_fromEN4keel5SliceIhEE");
  HESK_EXPORT io::Result<usize> send_to_addr_impl(Bytes buf, const SocketAddr& addr) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram12send_to_addrEN4keel5SliceIKhEERKNS2_10SocketAddrE");
  HESK_EXPORT io::Result<usize> send_vectored_with_ancillary_impl(keel::Slice<const io::IoSlice> bufs,
                                                                  SocketAncillary& ancillary) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram28send_vectored_with_ancillaryEN4keel5SliceIKNS_2io7IoSliceEEERNS2_15SocketAncillaryE");
  HESK_EXPORT io::Result<usize> send_vectored_with_ancillary_to_impl(keel::Slice<const io::IoSlice> bufs,
                                                                     SocketAncillary& ancillary, path::Path p) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram31send_vectored_with_ancillary_toEN4keel5SliceIKNS_2io7IoSliceEEERNS2_15SocketAncillaryENS_4path4PathE");
  HESK_EXPORT io::Result<AncillaryReceived> recv_vectored_with_ancillary_from_impl(keel::Slice<io::IoSliceMut> bufs,
                                                                                   SocketAncillary& ancillary) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram33recv_vectored_with_ancillary_fromEN4keel5SliceINS_2io10IoSliceMutEEERNS2_15SocketAncillaryE");
  HESK_EXPORT io::Result<CountTruncated> recv_vectored_with_ancillary_impl(keel::Slice<io::IoSliceMut> bufs,
                                                                           SocketAncillary& ancillary) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2os4unix3net12UnixDatagram28recv_vectored_with_ancillaryEN4keel5SliceINS_2io10IoSliceMutEEERNS2_15SocketAncillaryE");
};
// Adding a data member or a virtual function to the class breaks this: the wrapper must stay
// exactly as large as its Socket.
static_assert(sizeof(UnixDatagram) == sizeof(Socket) && alignof(UnixDatagram) == alignof(Socket));

// Defined after the class because it holds two complete UnixDatagram values; pair() above needs
// only the forward declaration. Each end owns its own descriptor and can be moved out separately.
struct UnixDatagramPair {
  UnixDatagram first;
  UnixDatagram second;
};

}  // namespace hesk::os::unix::net
