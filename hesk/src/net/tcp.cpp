// TCP streams and listeners: creation, connection, accepting, addresses and Debug forms.
#include "hesk/net/tcp.h"

#include "keel/fmt/builders.h"

namespace hesk::net {

namespace {

using sys_common::net::CSocketAddr;
using sys_common::net::socket_addr_to_c;

// Each address that is not IPv4 counts as IPv6. The socket must be created in the family of the
// address it later connects or binds to, so callers pass the same `addr` here and to
// socket_addr_to_c.
int family_of(const SocketAddr& a) { return a.is_ipv4() ? AF_INET : AF_INET6; }

// getsockname / getpeername into 128 bytes of zeroed storage.
template <class F>
io::Result<SocketAddr> query_addr(F&& call) {
  sockaddr_storage storage;
  memset(&storage, 0, sizeof storage);
  // In and out: the call reads the capacity here and writes back the size of the address it
  // stored, which the conversion below receives.
  socklen_t len = sizeof storage;
  // The error is taken right after the failed call, before anything else can overwrite errno.
  if (call(reinterpret_cast<sockaddr*>(&storage), &len) == -1) return keel::Err(io::Error::last_os_error());
  return sys_common::net::socket_addr_from_c(&storage, usize(len));
}

}  // namespace

namespace detail {
io::Result<SocketAddr> local_addr_of(const Socket& s) {
  return query_addr([&](sockaddr* a, socklen_t* l) { return ::getsockname(s.as_raw_fd(), a, l); });
}
io::Result<SocketAddr> peer_addr_of(const Socket& s) {
  return query_addr([&](sockaddr* a, socklen_t* l) { return ::getpeername(s.as_raw_fd(), a, l); });
}
}  // namespace detail

// Every HESK_TRY returns early on failure; `s` then goes out of scope and closes the descriptor,
// so a refused connection leaks nothing.
io::Result<TcpStream> TcpStream::connect(const SocketAddr& addr) {
  CSocketAddr c = socket_addr_to_c(addr);
  Socket s = HESK_TRY(Socket::new_raw(family_of(addr), SOCK_STREAM));
  HESK_TRY(s.connect(c.as_ptr(), c.len));
  return keel::Ok(TcpStream(static_cast<Socket&&>(s)));
}

// Same steps as connect; only the wait differs, as the socket layer gets `timeout` along with the
// address.
io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  CSocketAddr c = socket_addr_to_c(addr);
  Socket s = HESK_TRY(Socket::new_raw(family_of(addr), SOCK_STREAM));
  HESK_TRY(s.connect_timeout(c.as_ptr(), c.len, timeout));
  return keel::Ok(TcpStream(static_cast<Socket&&>(s)));
}

io::Result<SocketAddr> TcpStream::peer_addr_impl() const { return detail::peer_addr_of(inner_); }
io::Result<SocketAddr> TcpStream::local_addr_impl() const { return detail::local_addr_of(inner_); }

// Formatting does not fail over an address that cannot be read: the field is left out. Once the
// peer is gone, getpeername can fail with ENOTCONN, and the output then holds just `addr` and
// `fd`.
keel::fmt::Result TcpStream::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("TcpStream");
  io::Result<SocketAddr> addr = local_addr();
  if (addr.is_ok()) d.field("addr", addr.value());
  io::Result<SocketAddr> peer = peer_addr();
  if (peer.is_ok()) d.field("peer", peer.value());
  const int fd = as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

io::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
  CSocketAddr c = socket_addr_to_c(addr);
  Socket s = HESK_TRY(Socket::new_raw(family_of(addr), SOCK_STREAM));
  // Has to come before bind, which is where the kernel consults it. Without it, restarting a
  // server could fail with EADDRINUSE while old connections sit in TIME_WAIT.
  HESK_TRY(s.set_int(SOL_SOCKET, SO_REUSEADDR, 1));
  if (::bind(s.as_raw_fd(), c.as_ptr(), c.len) == -1) return keel::Err(io::Error::last_os_error());
  // 128 is the requested queue of connections not yet accepted; the kernel lowers it to its own
  // configured maximum if that is smaller.
  if (::listen(s.as_raw_fd(), 128) == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(TcpListener(static_cast<Socket&&>(s)));
}

io::Result<SocketAddr> TcpListener::local_addr_impl() const { return detail::local_addr_of(inner_); }

// The peer address comes from the accept call itself, so no later getpeername is needed, which
// could fail if the client has already hung up.
io::Result<Accepted> TcpListener::accept_impl() const {
  sockaddr_storage storage;
  memset(&storage, 0, sizeof storage);
  socklen_t len = sizeof storage;
  Socket s = HESK_TRY(inner_.accept(reinterpret_cast<sockaddr*>(&storage), &len));
  // On failure the new descriptor closes with `s`.
  SocketAddr peer = HESK_TRY(sys_common::net::socket_addr_from_c(&storage, usize(len)));
  return keel::Ok(Accepted{TcpStream(static_cast<Socket&&>(s)), peer});
}

keel::fmt::Result TcpListener::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("TcpListener");
  io::Result<SocketAddr> addr = local_addr();
  if (addr.is_ok()) d.field("addr", addr.value());
  const int fd = as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace hesk::net

namespace hesk::io {
// Explicit instantiations: the code of these read and write loops for TcpStream is emitted in this
// translation unit, so the template bodies must be visible here.
template Result<usize> small_probe_read<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&, keel::panic::Caller);
template Result<usize> default_read_to_end<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&, keel::Option<usize>,
                                                          keel::panic::Caller);
template Result<Unit> default_write_all<net::TcpStream>(net::TcpStream&, keel::Bytes, keel::panic::Caller);
}  // namespace hesk::io
