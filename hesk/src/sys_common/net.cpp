// Name resolution through getaddrinfo and the conversion of kernel addresses.
#include "hesk/sys_common/net.h"

#include <errno.h>
#include <gnu/libc-version.h>
#include <resolv.h>

#include "alloc/string.h"
#include "hesk/net/errors.h"
#include "hesk/sys/common/small_c_string.h"
#include "keel/num/int_parse.h"
#include "keel/panicking.h"

namespace hesk::sys_common::net {

namespace {

[[noreturn]] HESK_COLD void short_address(bool v6, const keel::panic::Location& loc = HESK_CALLER) {
  keel::panicking::panic(v6 ? keel::Str("assertion failed: len >= mem::size_of::<c::sockaddr_in6>()")
                                : keel::Str("assertion failed: len >= mem::size_of::<c::sockaddr_in>()"),
                             loc);
}

// A failed lookup: the OS error for EAI_SYSTEM, else the resolver's own text.
io::Error lookup_error(int code) {
  // Old C libraries read /etc/resolv.conf once; re-reading it lets a changed configuration
  // serve the next lookup.
  if (glibc_version_below(keel::Str::from_cstr(gnu_get_libc_version()), 2, 26)) (void)__res_init();
  if (code == EAI_SYSTEM) return io::Error::last_os_error();
  const char* text = gai_strerror(code);
  // The resolver's text may be in a locale encoding other than UTF-8, so invalid bytes are
  // replaced rather than making the error itself fail.
  alloc::borrow::CowStr detail = alloc::String::from_utf8_lossy(keel::Str::from_cstr(text).as_bytes());
  alloc::String msg = alloc::String::from("failed to lookup address information: ");
  msg.push_str(detail.as_str());
  return io::Error::new_(io::ErrorKind::Uncategorized, msg.as_str());
}

}  // namespace

// The family decides how many bytes must be present before the cast. A length too short for its
// family breaks the caller's contract and panics, while an unknown family is an ordinary error.
io::Result<SocketAddr> socket_addr_from_c(const sockaddr_storage* storage, usize len) {
  switch (storage->ss_family) {
    case AF_INET:
      if (len < sizeof(sockaddr_in)) short_address(false);
      return keel::Ok(SocketAddr(from_c(*reinterpret_cast<const sockaddr_in*>(storage))));
    case AF_INET6:
      if (len < sizeof(sockaddr_in6)) short_address(true);
      return keel::Ok(SocketAddr(from_c(*reinterpret_cast<const sockaddr_in6*>(storage))));
    default:
      return keel::Err(io::Error::from_static(&::hesk::net::errors::INVALID_ARGUMENT));
  }
}

io::Result<LookupHost> LookupHost::lookup(keel::Bytes host, u16 port) {
  return sys::common::with_c_string(host, [&](const char* c_host) -> io::Result<LookupHost> {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Without a socket type the resolver may list the same address once for each type. The zeroed
    // family field asks for both IPv4 and IPv6.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // No service is given, so the resolver's addresses carry no port; the requested one is handed
    // to LookupHost along with the list.
    int code = ::getaddrinfo(c_host, nullptr, &hints, &res);
    if (code != 0) return keel::Err(lookup_error(code));
    return keel::Ok(LookupHost(res, port));
  });
}

// Splits at the last colon, so "::1:80" gives host "::1" and port 80. `text.len` stands for "no
// colon", since a real one sits at `len - 1` at most. The port is parsed before the lookup, so
// "host:65536" fails as an invalid port without asking the resolver.
io::Result<LookupHost> LookupHost::from_str(keel::Str text) {
  usize colon = text.len;
  for (usize i = text.len; i > 0; --i) {
    if (text[i - 1] == ':') {
      colon = i - 1;
      break;
    }
  }
  if (colon == text.len) return keel::Err(io::Error::from_static(&::hesk::net::errors::INVALID_SOCKET_ADDRESS));
  auto port = keel::num::from_str_radix<u16>(text.from(colon + 1), 10);
  if (port.is_err()) return keel::Err(io::Error::from_static(&::hesk::net::errors::INVALID_PORT));
  return lookup(text.to(colon).as_bytes(), port.value());
}

Option<SocketAddr> LookupHost::next() {
  while (cur_ != nullptr) {
    const addrinfo* ai = cur_;
    // Advanced before the checks, so a skipped entry is not visited again.
    cur_ = cur_->ai_next;
    const auto* storage = reinterpret_cast<const sockaddr_storage*>(ai->ai_addr);
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    io::Result<SocketAddr> a = socket_addr_from_c(storage, usize(ai->ai_addrlen));
    if (a.is_ok()) return a.value();
  }
  return keel::None;
}

void LookupHost::reset() {
  // Frees from the saved head, because `cur_` moves along the list and is null once it is used up.
  // Clearing both makes a second reset harmless and lets `next` return None.
  if (original_ != nullptr) ::freeaddrinfo(original_);
  original_ = cur_ = nullptr;
}

}  // namespace hesk::sys_common::net
