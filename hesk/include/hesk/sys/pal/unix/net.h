// Socket: one owned socket descriptor and the socket calls that TCP, UDP and Unix-domain
// sockets are built on. Every descriptor made here is close-on-exec.
#pragma once

#include <sys/socket.h>

#include "hesk/io/error.h"
#include "hesk/net/shutdown.h"
#include "hesk/sys/pal/unix/fd.h"
#include "keel/option.h"
#include "keel/time.h"

namespace hesk::sys::pal::unix::net {

using keel::Bytes;
using keel::BytesMut;
using keel::Option;
using keel::u32;
using keel::Unit;
using keel::usize;
using keel::time::Duration;
using ::hesk::os::fd::RawFd;

// Raw socket options: the value's bytes are passed as they are.
HESK_EXPORT io::Result<Unit> setsockopt_raw(RawFd fd, int level, int name, const void* value, socklen_t len);
// Fills `value` (capacity *len); *len becomes the size the kernel returned.
HESK_EXPORT io::Result<Unit> getsockopt_raw(RawFd fd, int level, int name, void* value, socklen_t* len);

template <class T>
io::Result<Unit> setsockopt(RawFd fd, int level, int name, const T& value) {
  return setsockopt_raw(fd, level, name, &value, socklen_t(sizeof(T)));
}
template <class T>
io::Result<T> getsockopt(RawFd fd, int level, int name) {
  T value{};
  socklen_t len = sizeof(T);
  io::Result<Unit> r = getsockopt_raw(fd, level, name, &value, &len);
  if (r.is_err()) return keel::Err(std::move(r.error()));
  return keel::Ok(value);
}

// The poll time of the connect loop for what is left of its time limit: whole milliseconds,
// at least 1 (so a wait below a millisecond still sleeps), at most INT_MAX (long limits are
// waited out in slices).
constexpr int connect_poll_millis(Duration remaining) {
  keel::u128 ms = keel::u128(remaining.secs) * 1000 + remaining.nanos / 1000000;
  if (ms == 0) return 1;
  if (ms > keel::u128(0x7fffffff)) return 0x7fffffff;
  return int(ms);
}

class Socket;
struct SocketPair;

class Socket {
 public:
  explicit Socket(fd::FileDesc fd) : fd_(static_cast<fd::FileDesc&&>(fd)) {}
  static Socket from_raw_fd(RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return Socket(fd::FileDesc::from_raw_fd(fd, loc));
  }
  Socket(Socket&&) noexcept = default;
  Socket& operator=(Socket&&) noexcept = default;

  // socket(family, type | SOCK_CLOEXEC, 0)
  HESK_EXPORT static io::Result<Socket> new_raw(int family, int type);
  // socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0)
  HESK_EXPORT static io::Result<SocketPair> new_pair(int type);

  // connect, repeated while interrupted; EISCONN after a retry counts as connected.
  HESK_EXPORT io::Result<Unit> connect(const sockaddr* addr, socklen_t len) const;
  // connect once, with no retry and no special error.
  HESK_EXPORT io::Result<Unit> connect_once(const sockaddr* addr, socklen_t len) const;
  // A non-blocking connect and a poll loop that ends after `timeout`; the socket is left
  // blocking.
  HESK_EXPORT io::Result<Unit> connect_timeout(const sockaddr* addr, socklen_t len, Duration timeout) const;
  // accept4 with close-on-exec, repeated while interrupted; the peer address goes to
  // `storage` (capacity *len on entry, its length on return).
  HESK_EXPORT io::Result<Socket> accept(sockaddr* storage, socklen_t* len) const;
  // fcntl(F_DUPFD_CLOEXEC, 3)
  HESK_EXPORT io::Result<Socket> duplicate() const;

  HESK_EXPORT io::Result<usize> recv_with_flags(BytesMut buf, int flags) const;
  io::Result<usize> read(BytesMut buf) const { return recv_with_flags(buf, 0); }
  io::Result<usize> peek(BytesMut buf) const { return recv_with_flags(buf, MSG_PEEK); }
  HESK_EXPORT io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor) const;
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs) const { return fd::read_vectored(as_raw_fd(), bufs); }
  // recvfrom; the sender address goes to `storage` (capacity *len on entry).
  HESK_EXPORT io::Result<usize> recv_from_with_flags(BytesMut buf, int flags, sockaddr* storage, socklen_t* len) const;
  // send(MSG_NOSIGNAL): a closed peer is EPIPE, never a signal.
  HESK_EXPORT io::Result<usize> send_nosignal(Bytes buf) const;
  HESK_EXPORT io::Result<usize> send_to(Bytes buf, const sockaddr* addr, socklen_t len) const;
  // A plain write(2).
  io::Result<usize> write(Bytes buf) const { return fd::write(as_raw_fd(), buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs) const { return fd::write_vectored(as_raw_fd(), bufs); }
  HESK_EXPORT io::Result<usize> recv_msg(msghdr* msg, int flags) const;
  HESK_EXPORT io::Result<usize> send_msg(const msghdr* msg, int flags) const;

  // kind is SO_RCVTIMEO or SO_SNDTIMEO; none clears the timeout, zero is InvalidInput.
  HESK_EXPORT io::Result<Unit> set_timeout(Option<Duration> dur, int kind) const;
  HESK_EXPORT io::Result<Option<Duration>> timeout(int kind) const;
  HESK_EXPORT io::Result<Unit> shutdown(::hesk::net::Shutdown how) const;
  HESK_EXPORT io::Result<Unit> set_linger(Option<Duration> linger) const;
  HESK_EXPORT io::Result<Option<Duration>> linger() const;
  // ioctl(FIONBIO)
  HESK_EXPORT io::Result<Unit> set_nonblocking(bool nonblocking) const;
  // SO_ERROR: none, or the pending error (which reading clears).
  HESK_EXPORT io::Result<Option<io::Error>> take_error() const;

  // A 4-byte C int option written as `v` and read back as it is.
  HESK_EXPORT io::Result<Unit> set_int(int level, int name, int v) const;
  HESK_EXPORT io::Result<int> get_int(int level, int name) const;
  io::Result<Unit> set_bool(int level, int name, bool v) const { return set_int(level, name, v ? 1 : 0); }
  HESK_EXPORT io::Result<bool> get_bool(int level, int name) const;

  RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  ::hesk::os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }
  const fd::FileDesc& as_inner() const { return fd_; }
  RawFd into_raw_fd() && { return static_cast<fd::FileDesc&&>(fd_).into_raw_fd(); }

 private:
  fd::FileDesc fd_;
};

struct SocketPair {
  Socket first;
  Socket second;
};

}  // namespace hesk::sys::pal::unix::net
