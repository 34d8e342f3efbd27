// Unix-domain socket addresses: conversion from paths and abstract names, from what the
// kernel returns, and the Debug form.
#include "hesk/os/unix/net/addr.h"

#include <string.h>

#include "hesk/net/errors.h"

namespace hesk::os::unix::net {

namespace {
// Builds Unix socket addresses from paths, abstract names and kernel results, and prints them. The
// stored length carries meaning along with the bytes: it separates an unnamed address from a named
// one and marks where an abstract name ends. Each builder therefore computes or checks the length
// together with the structure. Rejected input becomes one of the static socket errors.
inline io::Error static_error(const io::SimpleMessage& m) { return io::Error::from_static(&m); }
constexpr usize SUN_PATH_LEN = sizeof(sockaddr_un::sun_path);
}  // namespace

io::Result<CUnixAddr> sockaddr_un_of(Bytes path) {
  CUnixAddr c;
  memset(&c.addr, 0, sizeof c.addr);
  c.addr.sun_family = AF_UNIX;
  // A leading NUL would turn the path into an abstract name and a later one would cut it short.
  // The length test keeps memchr from being given an empty span's pointer.
  if (path.len != 0 && memchr(path.ptr, 0, path.len) != nullptr)
    return keel::Err(static_error(::hesk::net::errors::UNIX_PATH_NUL));
  // Equality is refused too, because the terminating NUL needs the last byte.
  if (path.len >= SUN_PATH_LEN) return keel::Err(static_error(::hesk::net::errors::UNIX_PATH_TOO_LONG));
  if (path.len != 0) memcpy(c.addr.sun_path, path.ptr, path.len);
  // The zeroed structure supplies the terminating NUL, which the length includes.
  c.len = socklen_t(path.len == 0 ? SUN_PATH_OFFSET : SUN_PATH_OFFSET + path.len + 1);
  return keel::Ok(c);
}

io::Result<SocketAddr> SocketAddr::from_parts(const sockaddr_un& addr, socklen_t len) {
  // Tested before the family, because the kernel reports length 0 for an unbound sender and leaves
  // the family unwritten. The length is raised to cover the family field, giving an unnamed
  // address.
  if (len == 0) return keel::Ok(SocketAddr(addr, u32(SUN_PATH_OFFSET)));
  if (addr.sun_family != AF_UNIX) return keel::Err(static_error(::hesk::net::errors::NOT_UNIX_SOCKET));
  return keel::Ok(SocketAddr(addr, u32(len)));
}

io::Result<SocketAddr> SocketAddr::from_abstract_name(Bytes name) {
  if (name.len + 1 > SUN_PATH_LEN) return keel::Err(static_error(::hesk::net::errors::UNIX_PATH_TOO_LONG));
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // Copying starts at index 1, so the zero left at index 0 marks the name as abstract. NULs inside
  // the name are allowed, and no terminator is counted: "ab" gives SUN_PATH_OFFSET + 3.
  if (name.len != 0) memcpy(a.sun_path + 1, name.ptr, name.len);
  return keel::Ok(SocketAddr(a, u32(SUN_PATH_OFFSET + 1 + name.len)));
}

keel::fmt::Result SocketAddr::fmt_debug(keel::fmt::Formatter& f) const {
  switch (kind()) {
    case AddressKind::Unnamed: return f.write_str("(unnamed)");
    case AddressKind::Pathname: {
      if (as_pathname()->fmt_debug(f).is_err()) return keel::fmt::ERR;
      return f.write_str(" (pathname)");
    }
    case AddressKind::Abstract: break;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  if (f.write_str("\"").is_err()) return keel::fmt::ERR;
  const Bytes name = *as_abstract_name();
  for (keel::u8 b : name) {
    // Four bytes fit the longest escape, such as \x1b for byte 0x1b: its high half 1 and low half
    // 11 index HEX.
    char esc[4];
    usize n = 0;
    switch (b) {
      case '\t': esc[0] = '\\'; esc[1] = 't'; n = 2; break;
      case '\n': esc[0] = '\\'; esc[1] = 'n'; n = 2; break;
      case '\r': esc[0] = '\\'; esc[1] = 'r'; n = 2; break;
      case '"':
      case '\'':
      case '\\': esc[0] = '\\'; esc[1] = char(b); n = 2; break;
      default:
        if (b >= 0x20 && b <= 0x7e) {
          esc[0] = char(b);
          n = 1;
        } else {
          esc[0] = '\\';
          esc[1] = 'x';
          esc[2] = HEX[b >> 4];
          esc[3] = HEX[b & 0xf];
          n = 4;
        }
    }
    if (f.write_str(keel::Str(esc, n)).is_err()) return keel::fmt::ERR;
  }
  return f.write_str("\" (abstract)");
}

}  // namespace hesk::os::unix::net
