// The socket calls: creation and connection (with the poll loop of a connect with a time
// limit), transfer, timeouts and options.
#include "hesk/sys/pal/unix/net.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include "hesk/io/const_errors.h"
#include "hesk/net/errors.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "hesk/time.h"

namespace hesk::sys::pal::unix::net {

namespace {

// Wraps the socket system calls for one owned descriptor. Results pass through small converters
// that read errno directly after the call, while transfers through plain buffers first cap the
// length at READ_LIMIT. Connecting with a time limit switches the socket to non-blocking, starts
// the attempt, switches back and then polls against a clock. Options go through the raw setsockopt
// and getsockopt wrappers, with durations translated to and from the kernel's structures.
inline usize clamp_len(usize n) { return n > fd::READ_LIMIT ? fd::READ_LIMIT : n; }

inline io::Result<usize> to_count(ssize_t ret) {
  if (ret == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(usize(ret));
}

inline io::Result<Unit> to_unit(int ret) {
  if (ret == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok();
}

inline io::Error static_error(const io::SimpleMessage& m) { return io::Error::from_static(&m); }

}  // namespace

io::Result<Unit> setsockopt_raw(RawFd fd, int level, int name, const void* value, socklen_t len) {
  return to_unit(::setsockopt(fd, level, name, value, len));
}

// `len` goes in as the size of the buffer at `value` and comes back as the number of bytes the
// kernel filled in.
io::Result<Unit> getsockopt_raw(RawFd fd, int level, int name, void* value, socklen_t* len) {
  return to_unit(::getsockopt(fd, level, name, value, len));
}

io::Result<Socket> Socket::new_raw(int family, int type) {
  // SOCK_CLOEXEC sets the flag as part of creation, so a fork and exec in another thread cannot
  // inherit the descriptor in between.
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd == -1) return keel::Err(io::Error::last_os_error());
  return keel::Ok(Socket::from_raw_fd(fd));
}

io::Result<SocketPair> Socket::new_pair(int type) {
  int fds[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) == -1) return keel::Err(io::Error::last_os_error());
  // Both numbers get an owner at once, so each end is closed if it is dropped.
  Socket a = Socket::from_raw_fd(fds[0]);
  Socket b = Socket::from_raw_fd(fds[1]);
  return keel::Ok(SocketPair{static_cast<Socket&&>(a), static_cast<Socket&&>(b)});
}

io::Result<Unit> Socket::connect(const sockaddr* addr, socklen_t len) const {
  for (;;) {
    if (::connect(as_raw_fd(), addr, len) == 0) return keel::Ok();
    int code = errno;
    if (code == EINTR) continue;
    // A connect interrupted after the handshake started completes in the kernel; the retry
    // then finds the socket connected.
    if (code == EISCONN) return keel::Ok();
    return keel::Err(io::Error::from_raw_os_error(code));
  }
}

// Makes one attempt and reports EINTR or EINPROGRESS to the caller, where connect repeats an
// interrupted call.
io::Result<Unit> Socket::connect_once(const sockaddr* addr, socklen_t len) const {
  return to_unit(::connect(as_raw_fd(), addr, len));
}

io::Result<Unit> Socket::connect_timeout(const sockaddr* addr, socklen_t len, Duration timeout) const {
  HESK_TRY(set_nonblocking(true));
  int ret = ::connect(as_raw_fd(), addr, len);
  // errno is saved here because the ioctl that restores blocking mode may overwrite it.
  int code = ret == -1 ? errno : 0;
  HESK_TRY(set_nonblocking(false));
  if (ret == 0) return keel::Ok();
  if (code != EINPROGRESS) return keel::Err(io::Error::from_raw_os_error(code));
  // Tested after the attempt has started: a connect that finishes at once succeeds even with a
  // zero timeout, and one that fails at once reports its own error.
  if (timeout.is_zero()) return keel::Err(static_error(::hesk::net::errors::ZERO_TIMEOUT));

  const ::hesk::time::Instant start = ::hesk::time::Instant::now();
  for (;;) {
    // Measured from the start on every round, so interruptions do not extend the limit: with 5 s
    // allowed and a signal after 2 s, the next poll gets 3 s.
    Duration elapsed = ::hesk::time::Instant::now().saturating_duration_since(start);
    if (elapsed >= timeout) return keel::Err(static_error(::hesk::net::errors::CONNECT_TIMED_OUT));
    Duration remaining = timeout - elapsed;
    struct pollfd pfd = {as_raw_fd(), POLLOUT, 0};
    int n = ::poll(&pfd, 1, connect_poll_millis(remaining));
    if (n == -1) {
      int e = errno;
      if (e == EINTR) continue;
      return keel::Err(io::Error::from_raw_os_error(e));
    }
    if (n == 0) continue;  // the clock decides whether the limit has passed
    // A failed connect also wakes the poll, so waking up is not success. The reason is fetched
    // from SO_ERROR; if none is stored, a fixed error is returned instead.
    if (pfd.revents & (POLLERR | POLLHUP)) {
      Option<io::Error> pending = HESK_TRY(take_error());
      if (pending.is_some()) return keel::Err(std::move(*pending));
      return keel::Err(static_error(::hesk::net::errors::NO_ERROR_AFTER_POLLHUP));
    }
    return keel::Ok();
  }
}

io::Result<Socket> Socket::accept(sockaddr* storage, socklen_t* len) const {
  // `len` must hold the size of `storage` on entry; the kernel replaces it with the peer address's
  // length. The new descriptor is close-on-exec from the start.
  int fd = HESK_TRY(check_syscall_retry([&] { return ::accept4(as_raw_fd(), storage, len, SOCK_CLOEXEC); }));
  return keel::Ok(Socket::from_raw_fd(fd));
}

io::Result<Socket> Socket::duplicate() const {
  fd::FileDesc copy = HESK_TRY(fd_.duplicate());
  return keel::Ok(Socket(static_cast<fd::FileDesc&&>(copy)));
}

// A count of 0 on a stream socket means the peer has finished sending, unless the buffer was
// empty.
io::Result<usize> Socket::recv_with_flags(BytesMut buf, int flags) const {
  return to_count(::recv(as_raw_fd(), buf.ptr, clamp_len(buf.len), flags));
}

io::Result<Unit> Socket::read_buf(keel::io::BorrowedCursor cursor) const {
  ssize_t ret = ::recv(as_raw_fd(), cursor.as_mut_ptr(), clamp_len(cursor.capacity()), 0);
  if (ret == -1) return keel::Err(io::Error::last_os_error());
  // Advances only by the bytes the kernel wrote, so the cursor does not count unwritten memory as
  // filled. An unchanged cursor is how the end of a stream shows.
  cursor.advance(usize(ret));
  return keel::Ok();
}

io::Result<usize> Socket::recv_from_with_flags(BytesMut buf, int flags, sockaddr* storage, socklen_t* len) const {
  return to_count(::recvfrom(as_raw_fd(), buf.ptr, clamp_len(buf.len), flags, storage, len));
}

// MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that could
// end the process. The count may be less than the buffer, so the caller has to send the rest.
io::Result<usize> Socket::send_nosignal(Bytes buf) const {
  return to_count(::send(as_raw_fd(), buf.ptr, clamp_len(buf.len), MSG_NOSIGNAL));
}

io::Result<usize> Socket::send_to(Bytes buf, const sockaddr* addr, socklen_t len) const {
  return to_count(::sendto(as_raw_fd(), buf.ptr, clamp_len(buf.len), MSG_NOSIGNAL, addr, len));
}

io::Result<usize> Socket::recv_msg(msghdr* msg, int flags) const { return to_count(::recvmsg(as_raw_fd(), msg, flags)); }

// The flags are passed as given; MSG_NOSIGNAL is not added here as it is in send_nosignal.
io::Result<usize> Socket::send_msg(const msghdr* msg, int flags) const {
  return to_count(::sendmsg(as_raw_fd(), msg, flags));
}

// None leaves both fields 0, which the kernel takes as waiting without limit; an explicit zero
// duration is therefore rejected instead of silently meaning the same. Seconds beyond LONG_MAX are
// capped, and nanoseconds round down: 1500 ns becomes 1 µs.
io::Result<Unit> Socket::set_timeout(Option<Duration> dur, int kind) const {
  struct timeval tv = {0, 0};
  if (dur.is_some()) {
    const Duration& d = *dur;
    if (d.is_zero()) return keel::Err(static_error(::hesk::net::errors::ZERO_TIMEOUT));
    tv.tv_sec = d.secs > keel::u64(LONG_MAX) ? LONG_MAX : time_t(d.secs);
    tv.tv_usec = suseconds_t(d.nanos / 1000);
    // Below a microsecond: the smallest timeout the kernel can hold, not "none".
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  return setsockopt(as_raw_fd(), SOL_SOCKET, kind, tv);
}

io::Result<Option<Duration>> Socket::timeout(int kind) const {
  struct timeval tv = HESK_TRY(getsockopt<struct timeval>(as_raw_fd(), SOL_SOCKET, kind));
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return keel::Ok(Option<Duration>());
  // Returns what the kernel holds, which can differ from what was set: 500 ns reads back as 1000
  // ns. The product fits a u32, as 999999 µs gives 999999000 ns.
  return keel::Ok(Option<Duration>(Duration::new_(keel::u64(tv.tv_sec), u32(tv.tv_usec) * 1000)));
}

// The enum value goes to the kernel unchanged, so its numbers must match SHUT_RD, SHUT_WR and
// SHUT_RDWR.
io::Result<Unit> Socket::shutdown(::hesk::net::Shutdown how) const { return to_unit(::shutdown(as_raw_fd(), int(how))); }

io::Result<Unit> Socket::set_linger(Option<Duration> linger) const {
  // Only whole seconds are used, so 1.9 s becomes 1. Some(0) differs from None: lingering is on
  // with no wait, and closing a TCP socket then resets the connection.
  struct linger l = {linger.is_some() ? 1 : 0, linger.is_some() ? int(keel::u32(linger->secs)) : 0};
  return setsockopt(as_raw_fd(), SOL_SOCKET, SO_LINGER, l);
}

io::Result<Option<Duration>> Socket::linger() const {
  struct linger l = HESK_TRY(getsockopt<struct linger>(as_raw_fd(), SOL_SOCKET, SO_LINGER));
  // The on/off field decides, not the time, so a linger of zero seconds comes back as Some(0).
  if (l.l_onoff == 0) return keel::Ok(Option<Duration>());
  return keel::Ok(Option<Duration>(Duration::from_secs(keel::u64(keel::i64(l.l_linger)))));
}

io::Result<Unit> Socket::set_nonblocking(bool nonblocking) const {
  int v = nonblocking ? 1 : 0;
  // The mode belongs to the open socket, so duplicated descriptors see the change too. One ioctl
  // sets it without first reading the other status flags.
  return to_unit(::ioctl(as_raw_fd(), FIONBIO, &v));
}

// Reading SO_ERROR also clears it: a pending error is delivered once, and a second call returns
// None unless a new one has occurred.
io::Result<Option<io::Error>> Socket::take_error() const {
  int code = HESK_TRY(get_int(SOL_SOCKET, SO_ERROR));
  if (code == 0) return keel::Ok(Option<io::Error>());
  return keel::Ok(Option<io::Error>(io::Error::from_raw_os_error(code)));
}

io::Result<Unit> Socket::set_int(int level, int name, int v) const { return setsockopt(as_raw_fd(), level, name, v); }

io::Result<int> Socket::get_int(int level, int name) const { return getsockopt<int>(as_raw_fd(), level, name); }

io::Result<bool> Socket::get_bool(int level, int name) const {
  int v = HESK_TRY(get_int(level, name));
  return keel::Ok(v != 0);
}

}  // namespace hesk::sys::pal::unix::net
