// hesk::net::TcpStream and TcpListener: TCP over one owned socket descriptor each.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "hesk/io/error.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/net/shutdown.h"
#include "hesk/net/socket_addr.h"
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

class TcpStream : public io::Read<TcpStream>, public io::Write<TcpStream> {
 public:
  explicit TcpStream(Socket s) : inner_(static_cast<Socket&&>(s)) {}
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
  io::Result<Unit> shutdown(Shutdown how, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).shutdown(how);
  }
  // A second handle to the same socket (close-on-exec, numbered 3 or higher).
  io::Result<TcpStream> try_clone(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(Socket s, live(loc).duplicate());
    return keel::Ok(TcpStream(static_cast<Socket&&>(s)));
  }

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
  io::Result<usize> peek(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).peek(buf); }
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
  io::Result<Unit> set_ttl(u32 ttl, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_int(IPPROTO_IP, IP_TTL, int(ttl));
  }
  io::Result<u32> ttl(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(int v, live(loc).get_int(IPPROTO_IP, IP_TTL));
    return keel::Ok(u32(v));
  }
  io::Result<Option<io::Error>> take_error(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).take_error();
  }
  io::Result<Unit> set_nonblocking(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_nonblocking(v);
  }

  io::Result<usize> read(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).read(buf); }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).read_buf(cursor);
  }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).read_vectored(bufs);
  }
  // send with MSG_NOSIGNAL: a peer that has gone is a BrokenPipe error, never a signal.
  io::Result<usize> write(Bytes buf, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).send_nosignal(buf);
  }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).write_vectored(bufs);
  }
  io::Result<Unit> flush() const { return keel::Ok(); }

  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).as_fd(); }
  os::fd::RawFd into_raw_fd() && { return static_cast<Socket&&>(inner_).into_raw_fd(); }
  static TcpStream from_raw_fd(os::fd::RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return TcpStream(Socket::from_raw_fd(fd, loc));
  }
  const Socket& socket() const { return inner_; }
  Socket into_inner() && { return static_cast<Socket&&>(inner_); }

  // TcpStream { addr: .., peer: .., fd: 3 }; an address that cannot be read is left out.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  Socket& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, "TcpStream", loc); }
  const Socket& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, "TcpStream", loc); }
  const TcpStream& checked(keel::panic::Caller loc) const { return (void)live(loc), *this; }
  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<SocketAddr> peer_addr_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net9TcpStream9peer_addrEv");
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net9TcpStream10local_addrEv");
  Socket inner_;
};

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

class TcpListener {
 public:
  explicit TcpListener(Socket s) : inner_(static_cast<Socket&&>(s)) {}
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
  io::Result<TcpListener> try_clone(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(Socket s, live(loc).duplicate());
    return keel::Ok(TcpListener(static_cast<Socket&&>(s)));
  }
  io::Result<Unit> set_ttl(u32 ttl, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_int(IPPROTO_IP, IP_TTL, int(ttl));
  }
  io::Result<u32> ttl(keel::panic::Caller loc = HESK_CALLER) const {
    HESK_TRY_LET(int v, live(loc).get_int(IPPROTO_IP, IP_TTL));
    return keel::Ok(u32(v));
  }
  io::Result<Unit> set_only_v6(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_bool(IPPROTO_IPV6, IPV6_V6ONLY, v);
  }
  io::Result<bool> only_v6(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).get_bool(IPPROTO_IPV6, IPV6_V6ONLY);
  }
  io::Result<Option<io::Error>> take_error(keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).take_error();
  }
  io::Result<Unit> set_nonblocking(bool v, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_nonblocking(v);
  }

  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).as_fd(); }
  os::fd::RawFd into_raw_fd() && { return static_cast<Socket&&>(inner_).into_raw_fd(); }
  static TcpListener from_raw_fd(os::fd::RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return TcpListener(Socket::from_raw_fd(fd, loc));
  }
  const Socket& socket() const { return inner_; }

  // TcpListener { addr: .., fd: 3 }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  Socket& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, "TcpListener", loc); }
  const Socket& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, "TcpListener", loc); }
  const TcpListener& checked(keel::panic::Caller loc) const { return (void)live(loc), *this; }
  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<SocketAddr> local_addr_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk3net11TcpListener10local_addrEv");
  HESK_EXPORT io::Result<Accepted> accept_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk3net11TcpListener6acceptEv");
  Socket inner_;
};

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

namespace hesk::sys_common::net {
using TcpListener = ::hesk::net::TcpListener;
using TcpStream = ::hesk::net::TcpStream;
}  // namespace hesk::sys_common::net
