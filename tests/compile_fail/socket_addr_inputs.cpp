// Every kind of argument that names socket addresses, borrowed and owned, resolves to one
// to_socket_addrs overload, so connect, bind and send_to take each of them.
#include <string>
#include <string_view>

#include "alloc/string.h"
#include "hesk/net/tcp.h"
#include "hesk/net/udp.h"

using hesk::net::SocketAddr;

template <class... A>
void takes(const hesk::net::UdpSocket& u, const A&... a) {
  static_assert(hesk::net::ToSocketAddrs<A...>);
  (void)hesk::net::to_socket_addrs(a...);
  (void)hesk::net::TcpStream::connect(a...);
  (void)hesk::net::TcpListener::bind(a...);
  (void)hesk::net::UdpSocket::bind(a...);
  (void)u.send_to(keel::Bytes(), a...);
}

void all(const hesk::net::UdpSocket& u, SocketAddr sa, keel::net::SocketAddrV4 v4, keel::net::SocketAddrV6 v6,
         keel::net::IpAddr ip, keel::net::Ipv4Addr ip4, keel::net::Ipv6Addr ip6) {
  keel::u16 port = 80;
  // (host text, port), borrowed and owned.
  takes(u, "localhost", port);
  takes(u, keel::Str("localhost"), port);
  takes(u, std::string_view("localhost"), port);
  const char* c = "localhost";
  takes(u, c, port);
  std::string s = "localhost";
  const std::string& cs = s;
  takes(u, s, port);
  takes(u, cs, port);
  alloc::String as = alloc::String::from("localhost");
  takes(u, as, port);
  (void)hesk::net::TcpStream::connect(std::string("localhost"), port);
  // "host:port" text, borrowed and owned.
  takes(u, "localhost:80");
  takes(u, keel::Str("localhost:80"));
  takes(u, std::string_view("localhost:80"));
  std::string t = "localhost:80";
  takes(u, t);
  alloc::String at = alloc::String::from("localhost:80");
  takes(u, at);
  (void)hesk::net::TcpStream::connect(std::string("localhost:80"));
  (void)hesk::net::TcpStream::connect(alloc::String::from("localhost:80"));
  // Addresses.
  takes(u, sa);
  takes(u, v4);
  takes(u, v6);
  takes(u, ip, port);
  takes(u, ip4, port);
  takes(u, ip6, port);
  takes(u, keel::Slice<const SocketAddr>(&sa, 1));
}
