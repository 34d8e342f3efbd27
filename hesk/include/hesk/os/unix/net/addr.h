// hesk::os::unix::net::SocketAddr: a Unix-domain socket address (a filesystem path, an
// abstract name or no name), and the conversion of path bytes into a sockaddr_un.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "hesk/io/error.h"
#include "hesk/path.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace hesk::os::unix::net {

using keel::Bytes;
using keel::Option;
using keel::u32;
using keel::usize;

// The offset of sun_path: the family field alone, which is what an unnamed address holds.
inline constexpr usize SUN_PATH_OFFSET = offsetof(sockaddr_un, sun_path);
static_assert(sizeof(sockaddr_un) == 110 && SUN_PATH_OFFSET == 2);

struct CUnixAddr {
  sockaddr_un addr;
  socklen_t len;
};

// Zeroed sockaddr_un with AF_UNIX and the path bytes; a zero byte anywhere is "paths must
// not contain interior null bytes", 108 bytes or more "path must be shorter than SUN_LEN"
// (both InvalidInput). The length counts the terminating NUL (2 for an empty path).
HESK_EXPORT io::Result<CUnixAddr> sockaddr_un_of(Bytes path);

enum class AddressKind : keel::u8 { Unnamed, Pathname, Abstract };

class SocketAddr {
 public:
  // An address from the kernel: length 0 is unnamed (the family is not examined); another
  // family is "file descriptor did not correspond to a Unix socket".
  HESK_EXPORT static io::Result<SocketAddr> from_parts(const sockaddr_un& addr, socklen_t len);
  static io::Result<SocketAddr> from_pathname(path::Path p) {
    HESK_TRY_LET(CUnixAddr c, sockaddr_un_of(p.as_bytes()));
    return keel::Ok(SocketAddr(c.addr, u32(c.len)));
  }
  // A Linux abstract name: a zero byte and the name; any bytes, zeros included.
  HESK_EXPORT static io::Result<SocketAddr> from_abstract_name(Bytes name);

  bool is_unnamed() const { return len_ == SUN_PATH_OFFSET; }
  AddressKind kind() const {
    if (len_ == SUN_PATH_OFFSET) return AddressKind::Unnamed;
    return addr_.sun_path[0] != 0 ? AddressKind::Pathname : AddressKind::Abstract;
  }
  // The path without its terminating NUL, for a Pathname address.
  Option<path::Path> as_pathname() const {
    if (kind() != AddressKind::Pathname) return keel::None;
    return path::Path(ffi::OsStr(Bytes(reinterpret_cast<const keel::u8*>(addr_.sun_path), name_len())));
  }
  // The name after the leading zero byte, for an Abstract address.
  Option<Bytes> as_abstract_name() const {
    if (kind() != AddressKind::Abstract) return keel::None;
    return Bytes(reinterpret_cast<const keel::u8*>(addr_.sun_path) + 1, name_len());
  }

  // The length as given (from_parts keeps any); the views above never reach past sun_path.
  u32 len() const { return len_; }
  const sockaddr_un& as_c() const { return addr_; }
  const sockaddr* as_ptr() const { return reinterpret_cast<const sockaddr*>(&addr_); }

  // (unnamed), "name" (abstract) with byte escapes, or the path's Debug form and
  // " (pathname)".
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  SocketAddr(const sockaddr_un& a, u32 len) : len_(len), addr_(a) {}
  // The bytes of sun_path that len covers, less one (the NUL of a path, the leading zero of
  // an abstract name): bounded by the field whatever the length says.
  usize name_len() const {
    usize in_path = len_ <= SUN_PATH_OFFSET ? 0 : usize(len_) - SUN_PATH_OFFSET;
    if (in_path > sizeof addr_.sun_path) in_path = sizeof addr_.sun_path;
    return in_path == 0 ? 0 : in_path - 1;
  }
  // In this order: callers pass the record by reference to the _addr operations.
  u32 len_;
  sockaddr_un addr_;
};

}  // namespace hesk::os::unix::net
