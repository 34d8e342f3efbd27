// Address lists from host-and-port arguments: literal addresses first, the resolver after.
#include "hesk/net/socket_addr.h"

namespace hesk::net::socket_addr {

namespace {

using sys_common::net::LookupHost;

// Turns a host and port, or a single text, into a list of socket addresses. Literal addresses are
// parsed first and give a one-element list without a lookup; other input goes to LookupHost, whose
// results are drained into a list with the lookup's port set on each.
io::Result<SocketAddrs> collect(LookupHost&& lookup) {
  LookupHost hosts = static_cast<LookupHost&&>(lookup);
  SocketAddrs out = SocketAddrs::with_capacity(4);
  while (keel::Option<SocketAddr> a = hosts.next()) {
    a->set_port(hosts.port());
    out.push(*a);
  }
  // A lookup that yields no addresses ends here as an empty list, not as an error.
  return keel::Ok(std::move(out));
}

}  // namespace

io::Result<SocketAddrs> to_socket_addrs(keel::Str host, u16 port) {
  auto v4 = Ipv4Addr::from_str(host);
  if (v4.is_ok()) return one(SocketAddrV4(v4.value(), port));
  auto v6 = Ipv6Addr::from_str(host);
  if (v6.is_ok()) return one(SocketAddrV6(v6.value(), port, 0, 0));
  return collect(HESK_TRY(LookupHost::lookup(host.as_bytes(), port)));
}

io::Result<SocketAddrs> to_socket_addrs(keel::Str text) {
  auto a = SocketAddr::from_str(text);
  if (a.is_ok()) return one(a.value());
  return collect(HESK_TRY(LookupHost::from_str(text)));
}

}  // namespace hesk::net::socket_addr
