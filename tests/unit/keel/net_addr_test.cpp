// IP and socket addresses: parsing (accepted and refused forms with the kind of error), the
// canonical text forms, padding, and both checked against the C library on random addresses.
#include <arpa/inet.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "keel/net/display_buffer.h"
#include "keel/net/socket_addr.h"
#include "oracle.h"
#include "unit/support/render.h"

using keel::net::AddrParseError;
using keel::net::IpAddr;
using keel::net::Ipv4Addr;
using keel::net::Ipv6Addr;
using keel::net::SocketAddr;
using keel::net::SocketAddrV4;
using keel::net::SocketAddrV6;
using keel::net::parser::AddrKind;
using hesk_test::display;

namespace {

// Folds both outcomes into one string, so a table row can hold either the printed address or the
// "error: " text, and a wrong acceptance shows up as a mismatch.
template <class T>
std::string parse_text(const char* s) {
  auto r = T::from_str(std::string_view(s));
  if (r.is_err()) return "error: " + display(r.error());
  return display(r.value());
}

TEST(NetAddr, Ipv4ParseAndRefuse) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"0.0.0.0", "0.0.0.0"},          {"255.255.255.255", "255.255.255.255"}, {"127.0.0.1", "127.0.0.1"},
      {"256.0.0.1", nullptr},          {"1.2.3", nullptr},                     {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},           {"1.2.3.00", nullptr},                  {"1.2.3.0001", nullptr},
      {"001.002.003.004", nullptr},    {"0.0.0.0000000000000", nullptr},       {"", nullptr},
      {"1.2.3.4 ", nullptr},           {"+1.2.3.4", nullptr},                  {"1..2.3", nullptr},
      {"1.2.3.", nullptr},
  };
  // The refused rows cover a part count other than four, empty parts, values above 255 and leading
  // zeros: 0 is fine, but 01 and 00 are not. Extra characters before or after the address refuse
  // it as well.
  for (const Case& c : cases)
    EXPECT_EQ(parse_text<Ipv4Addr>(c.in), c.out ? std::string(c.out) : "error: invalid IPv4 address syntax") << c.in;
}

TEST(NetAddr, Ipv6ParseAndRefuse) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"ABCD:ef01::0000", "abcd:ef01::"},
      {"0001:0002::", "1:2::"},
      {"1.2.3.4::", nullptr},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"::1:2:3:4:5:6:7:8", nullptr},
      {":1::", nullptr},
      {"1:", nullptr},
      {":::", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"::1.2.3", nullptr},
      {"g::", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_text<Ipv6Addr>(c.in), c.out ? std::string(c.out) : "error: invalid IPv6 address syntax") << c.in;
}

// Ports allow leading zeros (00080 is 80), unlike IPv4 parts, and stop at 65535. The scope after %
// has to be a decimal number up to 4294967295; a name such as eth0 is refused, and 0 is accepted
// but not printed. The either-family types report their own kind of error, not that of one family.
TEST(NetAddr, SocketAndEitherFamilyForms) {
  struct Case {
    std::string (*parse)(const char*);
    const char* in;
    const char* out;
  } cases[] = {
      {parse_text<IpAddr>, "10.0.0.1", "10.0.0.1"},
      {parse_text<IpAddr>, "fe80::1", "fe80::1"},
      {parse_text<IpAddr>, "1.2.3.4:80", "error: invalid IP address syntax"},
      {parse_text<IpAddr>, "1.2.3.4::", "error: invalid IP address syntax"},
      {parse_text<SocketAddrV4>, "1.2.3.4:80", "1.2.3.4:80"},
      {parse_text<SocketAddrV4>, "1.2.3.4:00080", "1.2.3.4:80"},
      {parse_text<SocketAddrV4>, "1.2.3.4:65536", "error: invalid IPv4 socket address syntax"},
      {parse_text<SocketAddrV4>, "1.2.3.4:", "error: invalid IPv4 socket address syntax"},
      {parse_text<SocketAddrV4>, "1.2.3.4", "error: invalid IPv4 socket address syntax"},
      {parse_text<SocketAddrV6>, "[::1]:80", "[::1]:80"},
      {parse_text<SocketAddrV6>, "[::1%3]:80", "[::1%3]:80"},
      {parse_text<SocketAddrV6>, "[fe80::1%2]:8080", "[fe80::1%2]:8080"},
      {parse_text<SocketAddrV6>, "[::1%4294967295]:65535", "[::1%4294967295]:65535"},
      {parse_text<SocketAddrV6>, "[::1%4294967296]:1", "error: invalid IPv6 socket address syntax"},
      {parse_text<SocketAddrV6>, "[::1%]:80", "error: invalid IPv6 socket address syntax"},
      {parse_text<SocketAddrV6>, "[::1%eth0]:80", "error: invalid IPv6 socket address syntax"},
      {parse_text<SocketAddrV6>, "[::1%0]:80", "[::1]:80"},
      {parse_text<SocketAddrV6>, "[::1]", "error: invalid IPv6 socket address syntax"},
      {parse_text<SocketAddrV6>, "::1:80", "error: invalid IPv6 socket address syntax"},
      {parse_text<SocketAddr>, "1.2.3.4:5", "1.2.3.4:5"},
      {parse_text<SocketAddr>, "[::ffff:1.2.3.4]:5", "[::ffff:1.2.3.4]:5"},
      {parse_text<SocketAddr>, "[::1%x]:80", "error: invalid socket address syntax"},
      {parse_text<SocketAddr>, "1.2.3.4:5x", "error: invalid socket address syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parse(c.in), c.out) << c.in;
  SocketAddrV6 a = SocketAddrV6::from_str("[fe80::1%2]:8080").unwrap();
  EXPECT_EQ(a.scope_id(), 2u);
  EXPECT_EQ(a.flowinfo(), 0u);
  EXPECT_EQ(a.port(), 8080);
  EXPECT_EQ(hesk_test::debug(SocketAddr::from_str("1.2.3").unwrap_err()), "AddrParseError(Socket)");
}

// Of several zero runs the longest is shortened, so 1:0:0:1::1 keeps its first run of two; of
// equal runs the first is taken, as in 1::1:0:0:1:1. A single zero group stays a plain 0.
TEST(NetAddr, Ipv6CanonicalForm) {
  struct Case {
    Ipv6Addr ip;
    const char* out;
  } cases[] = {
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 0), "::"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0, 1), "::1"},
      {Ipv6Addr(1, 0, 0, 1, 0, 0, 0, 1), "1:0:0:1::1"},
      {Ipv6Addr(1, 0, 0, 1, 0, 0, 1, 1), "1::1:0:0:1:1"},
      {Ipv6Addr(1, 0, 1, 1, 1, 1, 1, 1), "1:0:1:1:1:1:1:1"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201), "::ffff:192.0.2.1"},
      {Ipv6Addr(0, 0, 0, 0, 0, 0, 0xc000, 0x0201), "::c000:201"},
      {Ipv6Addr(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff),
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {Ipv6Addr(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0), "2001:db8::"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.ip), c.out);
  // The third argument is the flow info: 77 does not appear in the text, and scope 0 adds no %
  // part.
  SocketAddrV6 flow(Ipv6Addr::LOCALHOST, 1, 77, 0);
  EXPECT_EQ(display(flow), "[::1]:1");
}

TEST(NetAddr, PaddingAppliesToTheWholeText) {
  using hesk_test::Spec;
  using keel::fmt::Alignment;
  EXPECT_EQ(display(Ipv4Addr(1, 2, 3, 4), Spec{.width = 17, .align = Alignment::Right}), "          1.2.3.4");
  EXPECT_EQ(display(Ipv4Addr(1, 2, 3, 4), Spec{.precision = 3}), "1.2");
  EXPECT_EQ(display(Ipv6Addr::LOCALHOST, Spec{.width = 7, .fill = '*', .align = Alignment::Center}), "**::1**");
  EXPECT_EQ(display(SocketAddrV4(Ipv4Addr::BROADCAST, 65535), Spec{.width = 23}), "255.255.255.255:65535  ");
  // Each part is at its longest: 39 characters of address, two brackets, % with 10 digits and :
  // with 5 digits, 58 in all. MAX_TEXT has to match that exactly, and width 60 pads it by two.
  SocketAddrV6 longest(Ipv6Addr(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff), 65535, 0, 4294967295u);
  EXPECT_EQ(display(longest, Spec{.width = 60}).size(), 60u);
  EXPECT_EQ(display(longest).size(), SocketAddrV6::MAX_TEXT);
  // Unpadded text goes to the sink in a single write.
  hesk_test::RecordingSink sink;
  keel::fmt::Formatter f = sink.formatter();
  ASSERT_TRUE(Ipv6Addr(1, 2, 3, 4, 5, 6, 7, 8).fmt_display(f).is_ok());
  EXPECT_EQ(sink.calls, std::vector<std::string>{"s:1:2:3:4:5:6:7:8"});
}

TEST(NetAddr, DisplayBufferRefusesWhatDoesNotFit) {
  keel::net::display_buffer::DisplayBuffer<4> b;
  EXPECT_TRUE(b.write_str("abc").is_ok());
  // A write that does not fit is refused whole. Had the d of "de" been stored, the next write
  // would find the four bytes full.
  EXPECT_TRUE(b.write_str("de").is_err());
  EXPECT_TRUE(b.write_str("d").is_ok());
  EXPECT_EQ(std::string(b.as_str().ptr, b.as_str().len), "abcd");
}

TEST(NetAddr, BitOperations) {
  Ipv4Addr a(192, 168, 17, 3);
  a &= Ipv4Addr(255, 255, 240, 0);
  EXPECT_EQ(a, Ipv4Addr(192, 168, 16, 0));
  a |= Ipv4Addr(0, 0, 0, 255);
  EXPECT_EQ(a, Ipv4Addr(192, 168, 16, 255));
  Ipv6Addr b(0xfe80, 1, 2, 3, 4, 5, 6, 7);
  b &= Ipv6Addr(0xffff, 0xffff, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(b, Ipv6Addr(0xfe80, 1, 0, 0, 0, 0, 0, 0));
}

// Random addresses with runs of zero groups, printed by inet_ntop, parsed here and printed
// here, and the other way round. glibc compresses a single zero group where this form does
// not and prints ::a.b.c.d for compatible addresses, so those are compared by value.
TEST(NetAddr, AgreesWithTheCLibraryOnRandomAddresses) {
  oracle::Rng rng(0x6e6574);
  const uint64_t n = oracle::count(200000, 3000);
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t o6[16];
    for (int k = 0; k < 8; ++k) {
      uint64_t r = rng.next();
      // One group in four is zero; a quarter of the rest get a value of 0 to 15, which prints as
      // one hex digit, and the others 16 random bits. The choice uses bits 0 to 3 and the values
      // come from higher ones, so the two do not depend on each other.
      uint16_t seg = (r & 3) == 0 ? 0 : (r & 12) == 0 ? uint16_t(r >> 8 & 0xf) : uint16_t(r >> 16);
      o6[2 * k] = uint8_t(seg >> 8);
      o6[2 * k + 1] = uint8_t(seg);
    }
    // Turns about one address in 16 into the mapped form ::ffff:a.b.c.d, which the random groups
    // would hardly ever hit.
    if (rng.below(16) == 0) {
      for (int k = 0; k < 10; ++k) o6[k] = 0;
      o6[10] = o6[11] = 0xff;
    }
    char c_text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, o6, c_text, sizeof c_text), nullptr);
    auto parsed = Ipv6Addr::from_str(std::string_view(c_text));
    ASSERT_TRUE(parsed.is_ok()) << c_text;
    const uint8_t(&got)[16] = parsed.value().octets();
    // The length is given because the bytes may contain zeros, which would end a C string early.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(got), 16), std::string(reinterpret_cast<const char*>(o6), 16))
        << c_text;
    std::string own = display(parsed.value());
    uint8_t back[16];
    ASSERT_EQ(inet_pton(AF_INET6, own.c_str(), back), 1) << own;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(back), 16), std::string(reinterpret_cast<const char*>(o6), 16));
    bool single_zero_compressed = std::string(c_text).find("::") != std::string::npos && own.find("::") == std::string::npos;
    // o6[10] is 0 for the compatible form and 0xff for the mapped one, so mapped addresses still
    // have their dotted text compared.
    bool compat = o6[0] == 0 && std::string(c_text).find('.') != std::string::npos && o6[10] == 0;
    if (!single_zero_compressed && !compat) ASSERT_EQ(own, c_text);

    // v4 serves as four bytes in memory order: inet_ntop reads them that way and memcmp compares
    // them that way, so the host's byte order does not matter.
    uint32_t v4 = uint32_t(rng.next());
    char c4[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &v4, c4, sizeof c4), nullptr);
    auto p4 = Ipv4Addr::from_str(std::string_view(c4));
    ASSERT_TRUE(p4.is_ok()) << c4;
    ASSERT_EQ(display(p4.value()), c4);
    ASSERT_EQ(memcmp(p4.value().octets(), &v4, 4), 0);
  }
}

}  // namespace
