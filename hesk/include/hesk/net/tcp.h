// hesk::net::TcpStream and TcpListener: TCP over one owned socket descriptor each.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "hesk/io/error.h"
#include "hesk/net/shutdown.h"
#include "hesk/net/socket_addr.h"
#include "hesk/net/socket_owner.h"
#include "hesk/sys/pal/unix/net.h"
#include "keel/iter.h"
#include "keel/time.h"

namespace hesk::net {

// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using keel::Bytes;
using keel::BytesMut;
using keel::Option;
using keel::u32;
using keel::Unit;
using keel::usize;
using keel::time::Duration;
using sys::pal::unix::net::Socket;

class TcpStream : public detail::SocketOwner<TcpStream>,
                  public detail::SocketStream<TcpStream>,
                  public detail::DataSocket<TcpStream>,
                  public detail::IpTtl<TcpStream> {
 public:
  explicit TcpStream(Socket s) : SocketOwner(static_cast<Socket&&>(s)) {}
  TcpStream(TcpStream&&) noexcept = default;
  TcpStream& operator=(TcpStream&&) noexcept = default;

  // socket + connect (retried while interrupted); the socket is closed on failure.
  HESK_EXPORT static io::Result<TcpStream> connect(const SocketAddr& addr);
  // Tries each address that `args` name (an address, host and port, "host:port").
  template <class... A>
    requires ToSocketAddrs<A...>
  static io::Result<TcpStream> connect(const A&... args) {
    return each_addr([](const SocketAddr& a) { return connect(a); }, args...);
  }
  // A connect that gives up after `timeout`: "connection timed out" (TimedOut); a zero
  // timeout is InvalidInput unless the connection completed at once.
  HESK_EXPORT static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

  io::Result<SocketAddr> peer_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).peer_addr_impl();
  }
  io::Result<SocketAddr> local_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).local_addr_impl();
  }
  io::Result<Unit> set_linger(Option<Duration> d, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_linger(d);
  }
  io::Result<Option<Duration>> linger(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).linger(); }
  io::Result<Unit> set_nodelay(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(IPPROTO_TCP, TCP_NODELAY, v);
  }
  io::Result<bool> nodelay(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(IPPROTO_TCP, TCP_NODELAY);
  }
  io::Result<Unit> set_quickack(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(IPPROTO_TCP, TCP_QUICKACK, v);
  }
  io::Result<bool> quickack(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(IPPROTO_TCP, TCP_QUICKACK);
  }
  // Seconds the kernel may hold a new connection back until data arrives.
  io::Result<Unit> set_deferaccept(u32 secs, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_int(IPPROTO_TCP, TCP_DEFER_ACCEPT, int(secs));
  }
  io::Result<u32> deferaccept(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(int v, live(loc).get_int(IPPROTO_TCP, TCP_DEFER_ACCEPT));
    return keel::Ok(u32(v));
  }
  // send with MSG_NOSIGNAL: a peer that has gone is a BrokenPipe error, never a signal.
  io::Result<usize> write(Bytes buf, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).send_nosignal(buf);
  }

  const Socket& socket() const { return inner_; }
  Socket into_inner() && { return static_cast<Socket&&>(inner_); }

  // TcpStream { addr: .., peer: .., fd: 3 }; an address that cannot be read is left out.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend constexpr keel::Str socket_owner_name(const TcpStream*) { return "TcpStream"; }

  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<SocketAddr> peer_addr_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net9TcpStream9peer_addrEv");
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net9TcpStream10local_addrEv");
};
static_assert(sizeof(TcpStream) == sizeof(Socket) && alignof(TcpStream) == alignof(Socket));

class TcpListener;
class IntoIncoming;

// The connections a listener accepts, without their peer addresses; it never ends.
class Incoming {
 public:
  explicit Incoming(const TcpListener& l) : listener_(&l) {}
  // Range-for works too (keel/iter.h); the loop ends only by break.
  inline Option<io::Result<TcpStream>> next(keel::panic::Caller loc = HESK_CALLER);

 private:
  const TcpListener* listener_;
};

struct Accepted {
  TcpStream stream;
  SocketAddr addr;
};

class TcpListener : public detail::SocketOwner<TcpListener>, public detail::IpTtl<TcpListener> {
 public:
  explicit TcpListener(Socket s) : SocketOwner(static_cast<Socket&&>(s)) {}
  TcpListener(TcpListener&&) noexcept = default;
  TcpListener& operator=(TcpListener&&) noexcept = default;

  // socket, SO_REUSEADDR, bind, listen(128).
  HESK_EXPORT static io::Result<TcpListener> bind(const SocketAddr& addr);
  template <class... A>
    requires ToSocketAddrs<A...>
  static io::Result<TcpListener> bind(const A&... args) {
    return each_addr([](const SocketAddr& a) { return bind(a); }, args...);
  }

  io::Result<SocketAddr> local_addr(keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).local_addr_impl();
  }
  // The next connection and its peer address (accept4, retried while interrupted).
  io::Result<Accepted> accept(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).accept_impl(); }
  Incoming incoming(keel::panic::Caller loc = HESK_CALLER) const { return Incoming(checked(loc)); }
  inline IntoIncoming into_incoming(keel::panic::Caller loc = HESK_CALLER) &&;
  io::Result<Unit> set_only_v6(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(IPPROTO_IPV6, IPV6_V6ONLY, v);
  }
  io::Result<bool> only_v6(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(IPPROTO_IPV6, IPV6_V6ONLY);
  }

  const Socket& socket() const { return inner_; }

  // TcpListener { addr: .., fd: 3 }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend constexpr keel::Str socket_owner_name(const TcpListener*) { return "TcpListener"; }

  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net11TcpListener10local_addrEv");
  HESK_EXPORT io::Result<Accepted> accept_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net11TcpListener6acceptEv");
};
static_assert(sizeof(TcpListener) == sizeof(Socket) && alignof(TcpListener) == alignof(Socket));

inline Option<io::Result<TcpStream>> Incoming::next(keel::panic::Caller loc) {
  io::Result<Accepted> r = listener_->accept(loc);
  if (r.is_err()) return io::Result<TcpStream>(keel::Err(std::move(r.error())));
  return io::Result<TcpStream>(keel::Ok(std::move(r.value().stream)));
}

// An Incoming that owns its listener.
class IntoIncoming {
 public:
  explicit IntoIncoming(TcpListener&& l) : listener_(static_cast<TcpListener&&>(l)) {}
  Option<io::Result<TcpStream>> next(keel::panic::Caller loc = HESK_CALLER) { return Incoming(listener_).next(loc); }

 private:
  TcpListener listener_;
};

inline IntoIncoming TcpListener::into_incoming(keel::panic::Caller loc) && {
  (void)live(loc);
  return IntoIncoming(static_cast<TcpListener&&>(*this));
}

}  // namespace hesk::net

// The byte-stream algorithms for TCP streams are compiled once, in the library.
namespace hesk::io {
extern template HESK_EXPORT Result<usize> small_probe_read<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&,
                                                                          keel::panic::Caller);
extern template HESK_EXPORT Result<usize> default_read_to_end<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&,
                                                                             keel::Option<usize>, keel::panic::Caller);
extern template HESK_EXPORT Result<Unit> default_write_all<net::TcpStream>(net::TcpStream&, keel::Bytes,
                                                                          keel::panic::Caller);
}  // namespace hesk::io

namespace hesk::sys_common::net {
using TcpListener = ::hesk::net::TcpListener;
using TcpStream = ::hesk::net::TcpStream;
}  // namespace hesk::sys_common::net
