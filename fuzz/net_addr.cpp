// libFuzzer target (fuzz-layers: keel): the address parsers. Every form must accept and
// refuse the same text whichever entry point is used, print what it accepted in a form it
// parses back to the same value, and agree with inet_pton on IPv4 acceptance and on the
// value of every IPv6 address both accept.
#include <arpa/inet.h>
#include <string.h>

#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "keel/net/socket_addr.h"
#include "keel/panic/panic_info.h"

void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

using keel::net::IpAddr;
using keel::net::Ipv4Addr;
using keel::net::Ipv6Addr;
using keel::net::SocketAddr;
using keel::net::SocketAddrV4;
using keel::net::SocketAddrV6;

template <class T>
std::string text(const T& v) {
  return fuzz::render([&](keel::fmt::Formatter& f) { return v.fmt_display(f); });
}

// Parses, and when that succeeds checks that the printed form parses back to the value.
template <class T>
bool round_trip(const std::string& input, keel::Bytes b) {
  auto r = T::parse_ascii(b);
  if (r.is_err()) return false;
  std::string out = text(r.value());
  auto again = T::from_str(std::string_view(out));
  if (again.is_err() || !(again.value() == r.value())) fuzz::fail("round trip", input, out, "the same value");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const keel::Bytes b(data, size);
  const bool v4 = round_trip<Ipv4Addr>(input, b);
  const bool v6 = round_trip<Ipv6Addr>(input, b);
  const bool ip = round_trip<IpAddr>(input, b);
  const bool s4 = round_trip<SocketAddrV4>(input, b);
  const bool s6 = round_trip<SocketAddrV6>(input, b);
  const bool sa = round_trip<SocketAddr>(input, b);
  if (ip != (v4 || v6)) fuzz::fail("IpAddr against the two families", input, ip ? "ok" : "error", "");
  if (sa != (s4 || s6)) fuzz::fail("SocketAddr against the two families", input, sa ? "ok" : "error", "");
  if (memchr(data, 0, size) == nullptr) {
    uint8_t c4[4], c6[16];
    if (v4 != (inet_pton(AF_INET, input.c_str(), c4) == 1)) fuzz::fail("IPv4 against inet_pton", input, v4 ? "ok" : "error", "");
    if (v6 && inet_pton(AF_INET6, input.c_str(), c6) == 1 &&
        memcmp(Ipv6Addr::parse_ascii(b).unwrap().octets(), c6, 16) != 0)
      fuzz::fail("IPv6 value against inet_pton", input, "", "");
  }
  return 0;
}
