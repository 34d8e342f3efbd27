// keel::net::parser::AddrParseError: which address syntax failed to parse.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"

namespace keel::net::parser {

// The entry point that was called decides the kind, whatever part of the text failed.
enum class AddrKind : u8 { Ip = 0, Ipv4 = 1, Ipv6 = 2, Socket = 3, SocketV4 = 4, SocketV6 = 5 };

struct AddrParseError {
  AddrKind kind;

  constexpr bool operator==(const AddrParseError&) const = default;
  // "invalid IP address syntax", "invalid IPv4 address syntax", ... through pad.
  HESK_EXPORT Str description() const;
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // AddrParseError(Ipv4)
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};
static_assert(sizeof(AddrParseError) == 1);

}  // namespace keel::net::parser
