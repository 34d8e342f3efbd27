// hesk::net::Shutdown: which halves of a connection shutdown closes; the values are the C
// library's SHUT_RD, SHUT_WR and SHUT_RDWR.
#pragma once

#include <sys/socket.h>

#include "keel/base.h"
#include "keel/fmt/traits.h"

namespace hesk::net {

enum class Shutdown : keel::u8 { Read = 0, Write = 1, Both = 2 };
static_assert(int(Shutdown::Read) == SHUT_RD && int(Shutdown::Write) == SHUT_WR && int(Shutdown::Both) == SHUT_RDWR);

}  // namespace hesk::net

namespace keel::fmt {
template <>
struct Debug<hesk::net::Shutdown> {
  static Result fmt(hesk::net::Shutdown s, Formatter& f) {
    return f.write_str(s == hesk::net::Shutdown::Read ? Str("Read") : s == hesk::net::Shutdown::Write ? Str("Write") : Str("Both"));
  }
};
}  // namespace keel::fmt
