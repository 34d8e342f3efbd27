// TCP and UDP on loopback: echo, half-close, refused and timed-out connects, timeouts,
// options, a peer that goes away mid-write, datagrams, Debug forms, and name resolution
// with its errors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hesk/io/print.h"
#include "hesk/net.h"
#include "hesk/time.h"
#include "unit/expect_panic.h"
#include "io_support.h"
#include "unit/support/render.h"

using hesk::io::ErrorKind;
using hesk::net::Ipv4Addr;
using hesk::net::Ipv6Addr;
using hesk::net::Shutdown;
using hesk::net::SocketAddr;
using hesk::net::SocketAddrV4;
using hesk::net::SocketAddrV6;
using hesk::net::TcpListener;
using hesk::net::TcpStream;
using hesk::net::UdpSocket;
using hesk_test::debug;
using hesk_test::display;
using io_support::bytes;
using io_support::str;
using keel::time::Duration;

namespace {

// Port 0 lets the kernel pick a free port, so tests can run side by side. The port really used
// must be read back with local_addr() after the bind.
const SocketAddr ANY_LOCAL_V4 = SocketAddrV4(Ipv4Addr::LOCALHOST, 0);

bool has_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

std::string text_of(const hesk::io::Error& e) { return display(e); }

// A listener whose first connection gets back every byte it sends.
struct EchoServer {
  // The three members start in the order they stand: the listener is bound, its address read, and
  // then the thread starts, which uses listener through this. Moving worker up would start it on
  // an unbuilt listener.
  TcpListener listener = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  SocketAddr addr = listener.local_addr().unwrap();
  std::thread worker{[this] {
    auto a = listener.accept();
    // One accept serves one connection. If it fails the thread ends and the client sees no echo.
    if (a.is_err()) return;
    TcpStream& s = a.value().stream;
    keel::u8 buf[4096];
    for (;;) {
      auto n = s.read(keel::BytesMut(buf, sizeof buf));
      // A read of 0 bytes means the client closed its sending side. Leaving the loop ends the
      // lambda, which destroys the accepted stream, and that close is what gives the client its
      // end of stream.
      if (n.is_err() || n.value() == 0) break;
      if (s.write_all(keel::Bytes(buf, n.value())).is_err()) break;
    }
  }};
  // The join returns once the served connection has ended, so a test must connect at least once.
  // Tests declare the server before their client, so the client is destroyed first and its close
  // lets the worker finish.
  ~EchoServer() { worker.join(); }
};

TEST(Tcp, EchoAndHalfClose) {
  EchoServer server;
  TcpStream c = TcpStream::connect(server.addr).unwrap();
  // The connection can complete before the worker reaches accept(), because the kernel queues it
  // on the listening socket.
  EXPECT_EQ(c.peer_addr().unwrap(), server.addr);
  ASSERT_TRUE(c.write_all(bytes("hello, echo")).is_ok());
  // After our write half is closed the echo still arrives, then the end of the stream.
  ASSERT_TRUE(c.shutdown(Shutdown::Write).is_ok());
  alloc::Vec<keel::u8> got;
  // read_to_end() returns when the worker drops its stream, and the worker does that after it has
  // seen the shutdown above. Without the shutdown both sides would wait for each other.
  ASSERT_TRUE(c.read_to_end(got).is_ok());
  EXPECT_EQ(str(got.as_slice()), "hello, echo");
}

// Reads one line (up to and including its line feed) a byte at a time; empty at end of stream.
std::string read_line(TcpStream& s) {
  // An error or end of stream in the middle of a line returns the part read so far. Only a result
  // without any bytes tells the caller that nothing came.
  std::string line;
  keel::u8 b = 0;
  // The empty() test comes first because back() on an empty string is undefined.
  while (line.empty() || line.back() != '\n') {
    auto n = s.read(keel::BytesMut(&b, 1));
    if (n.is_err() || n.value() == 0) break;
    line.push_back(char(b));
  }
  return line;
}

// Request and reply, each reply one formatted line on the unbuffered stream. Sent piece by
// piece, the later pieces of every reply would wait for the client's delayed acknowledgement
// (about 40 ms on Linux); sent whole, an exchange takes well under a millisecond.
TEST(Tcp, FormattedRepliesDoNotWaitForDelayedAcks) {
  constexpr int ROUNDS = 25;
  TcpListener listener = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  SocketAddr addr = listener.local_addr().unwrap();
  std::thread server([&listener] {
    auto a = listener.accept();
    if (a.is_err()) return;
    TcpStream& s = a.value().stream;
    // One reply per request keeps i in step with the client's counter, so the third request is
    // answered with "echo 2: ping". The loop ends when read_line() comes back empty after the
    // client's shutdown.
    for (int i = 0; !read_line(s).empty(); ++i)
      if (hesk::io::writeln<"echo {}: {}">(s, i, keel::Str("ping")).is_err()) break;
  });
  TcpStream c = TcpStream::connect(addr).unwrap();
  // The clock starts after the connect and stops before the shutdown and join, so just the
  // exchanges are measured.
  hesk::time::Instant start = hesk::time::Instant::now();
  for (int i = 0; i < ROUNDS; ++i) {
    ASSERT_TRUE(c.write_all(bytes("ping\n")).is_ok());
    // Waiting for the whole reply before the next request is what makes a delayed reply show up in
    // the time of each round.
    ASSERT_EQ(read_line(c), "echo " + std::to_string(i) + ": ping\n");
  }
  Duration took = start.elapsed();
  // The server thread sits in read_line() at this point. Closing the write half makes it return
  // empty, so the join below can finish.
  ASSERT_TRUE(c.shutdown(Shutdown::Write).is_ok());
  server.join();
  // The limit is 25 * 15 = 375 ms. If every reply waited about 40 ms, 25 rounds would take about
  // 1000 ms, while a slow machine still has ample room below the limit.
  EXPECT_LT(took.as_millis(), keel::u128(ROUNDS * 15)) << "milliseconds for " << ROUNDS << " exchanges";
}

TEST(Tcp, ConnectThroughNamesAndText) {
  EchoServer server;
  std::string text = "127.0.0.1:" + std::to_string(server.addr.port());
  // This goes through the text form of connect(), which has to split off and parse the port,
  // unlike the SocketAddr form used in the other tests.
  auto c = TcpStream::connect(std::string_view(text));
  ASSERT_TRUE(c.is_ok());
  keel::u8 b[2];
  ASSERT_TRUE(c.value().write_all(bytes("ok")).is_ok());
  // TCP may hand over the two bytes separately, so a single read() could return 1. read_exact()
  // waits for both.
  ASSERT_TRUE(c.value().read_exact(keel::BytesMut(b, 2)).is_ok());
  EXPECT_EQ(str(keel::Bytes(b, 2)), "ok");
}

TEST(Tcp, PeekAcceptCloexecAndClones) {
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  // The handshake completes in the listen queue before accept() is called, so one thread can
  // connect first and accept afterwards.
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  hesk::net::Accepted a = l.accept().unwrap();
  // The address reported by accept() is that of the client's end, hence the comparison with the
  // client's local address and not with the listener's.
  EXPECT_EQ(a.addr, c.local_addr().unwrap());
  EXPECT_TRUE(has_cloexec(a.stream.as_raw_fd()));
  TcpStream clone = c.try_clone().unwrap();
  EXPECT_TRUE(has_cloexec(clone.as_raw_fd()));
  // Numbers 0 to 2 belong to standard input, output and error. A clone placed there could be
  // mistaken for one of them.
  EXPECT_GE(clone.as_raw_fd(), 3);
  // Written through the clone, the bytes reach the same peer, because both descriptors refer to
  // one socket.
  ASSERT_TRUE(clone.write_all(bytes("xyz")).is_ok());
  keel::u8 b[8];
  // peek() leaves the bytes queued, so the read() after it must return the same three.
  EXPECT_EQ(a.stream.peek(keel::BytesMut(b, 8)).unwrap(), 3u);
  EXPECT_EQ(a.stream.read(keel::BytesMut(b, 8)).unwrap(), 3u);
  EXPECT_EQ(str(keel::Bytes(b, 3)), "xyz");
}

// The accept loop of a server: range-for over incoming(), ended by break.
TEST(Tcp, IncomingServesInARangeFor) {
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  // The address is computed while the lambda is built, before the thread runs, and is captured by
  // value, so the thread does not touch l.
  std::thread clients([addr = l.local_addr().unwrap()] {
    // Each client is a temporary that closes at the end of its statement. The byte already sent
    // stays readable for the server after that close.
    for (int i = 0; i < 3; ++i) (void)TcpStream::connect(addr).unwrap().write_all(bytes("x"));
  });
  int served = 0;
  for (auto& conn : l.incoming()) {
    keel::u8 b[1];
    ASSERT_TRUE(conn.is_ok());
    EXPECT_EQ(conn.value().read(keel::BytesMut(b, 1)).unwrap(), 1u);
    // The break has to come right after the third connection: one more step of the loop would
    // block in accept, as there is no fourth client.
    if (++served == 3) break;
  }
  clients.join();
  EXPECT_EQ(served, 3);
}

TEST(Tcp, RefusedPortAndConnectTimeout) {
  // A port that was just free and has no listener.
  SocketAddr closed = TcpListener::bind(ANY_LOCAL_V4).unwrap().local_addr().unwrap();
  // The listener above was a temporary and closed at the end of its statement, so the connect
  // meets a port that nobody listens on.
  auto r = TcpStream::connect(closed);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionRefused);
  // The variant with a limit must report the refusal itself. Loopback refuses at once, so the two
  // seconds are not used up and TimedOut would be wrong here.
  auto t = TcpStream::connect_timeout(closed, Duration::from_secs(2));
  ASSERT_TRUE(t.is_err());
  EXPECT_EQ(t.error().kind(), ErrorKind::ConnectionRefused);

  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  auto ok = TcpStream::connect_timeout(l.local_addr().unwrap(), Duration::from_secs(2));
  ASSERT_TRUE(ok.is_ok());
  // The connection is left in blocking mode.
  EXPECT_EQ(::fcntl(ok.value().as_raw_fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Tcp, ZeroConnectTimeoutIsCheckedAfterTheAttempt) {
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  auto r = TcpStream::connect_timeout(l.local_addr().unwrap(), Duration());
  // Loopback usually completes at once; when it does not, the zero duration is refused.
  if (r.is_err()) EXPECT_EQ(text_of(r.error()), "cannot set a 0 duration timeout");
}

TEST(Tcp, ReadTimeoutAndTimeoutRoundTrip) {
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  // A new socket has no limit, which is reported as None and not as a zero duration.
  EXPECT_EQ(c.read_timeout().unwrap(), keel::None);
  // 1 ns is stored as the smallest non-zero timeval (1 us), which the kernel rounds up to
  // its clock tick; it must not read back as "no timeout".
  ASSERT_TRUE(c.set_read_timeout(Duration(0, 1)).is_ok());
  keel::Option<Duration> tiny = c.read_timeout().unwrap();
  ASSERT_TRUE(tiny.is_some());
  // The lower bound is 1000 ns, the 1 us that was stored. The upper bound leaves room for one
  // kernel tick, which is 10 ms at 100 ticks per second.
  EXPECT_GE(*tiny, Duration(0, 1000));
  EXPECT_LE(*tiny, Duration::from_millis(20));
  // To the kernel a zero timeval means "wait forever", the opposite of what a caller asking for
  // zero expects. It is therefore refused, and None is the way to remove a limit.
  auto zero = c.set_write_timeout(Duration());
  ASSERT_TRUE(zero.is_err());
  EXPECT_EQ(zero.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(text_of(zero.error()), "cannot set a 0 duration timeout");
  ASSERT_TRUE(c.set_read_timeout(Duration::from_millis(50)).is_ok());
  keel::u8 b[4];
  // Nobody ever sends on this connection, so the read waits out the 50 ms. The kernel reports an
  // expired receive timeout as EAGAIN, which maps to WouldBlock and not to TimedOut.
  auto r = c.read(keel::BytesMut(b, 4));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::WouldBlock);
  ASSERT_TRUE(c.set_read_timeout(keel::None).is_ok());
  EXPECT_EQ(c.read_timeout().unwrap(), keel::None);
}

TEST(Tcp, OptionsRoundTrip) {
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  ASSERT_TRUE(c.set_nodelay(true).is_ok());
  EXPECT_TRUE(c.nodelay().unwrap());
  ASSERT_TRUE(c.set_ttl(42).is_ok());
  EXPECT_EQ(c.ttl().unwrap(), 42u);
  ASSERT_TRUE(c.set_linger(Duration::from_secs(5)).is_ok());
  EXPECT_EQ(c.linger().unwrap(), keel::Some(Duration::from_secs(5)));
  // None switches lingering off again, so closing c at the end of the test does not use the five
  // seconds set above.
  ASSERT_TRUE(c.set_linger(keel::None).is_ok());
  EXPECT_EQ(c.linger().unwrap(), keel::None);
  ASSERT_TRUE(c.set_quickack(true).is_ok());
  // The kernel may clear quick acknowledgement by itself, so the test asks just that the option
  // can be read, not for its value.
  EXPECT_TRUE(c.quickack().is_ok());
  // Linux turns these seconds into a number of retransmissions and back, so the value read may
  // differ from 3 and is not compared.
  ASSERT_TRUE(c.set_deferaccept(3).is_ok());
  EXPECT_TRUE(c.deferaccept().is_ok());
  EXPECT_TRUE(c.take_error().unwrap().is_none());
  ASSERT_TRUE(l.set_ttl(9).is_ok());
  EXPECT_EQ(l.ttl().unwrap(), 9u);
  // Non-blocking mode comes last. With no data waiting, the read then fails at once, where a
  // blocking socket would hang the test.
  ASSERT_TRUE(c.set_nonblocking(true).is_ok());
  keel::u8 b[1];
  auto r = c.read(keel::BytesMut(b, 1));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::WouldBlock);
}

TEST(Tcp, WriteToAClosedPeerIsAnErrorNotASignal) {
  struct sigaction old, dfl = {};
  // An ignored SIGPIPE may be inherited from the parent process and would hide a write that raises
  // the signal. Default handling makes such a write end the process.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end the test binary
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  { hesk::net::Accepted gone = l.accept().unwrap(); }
  // 200 writes of 65536 bytes come to 12.5 MiB at most. The first write can still succeed, since
  // the peer's reset arrives only after data was sent to it, so the loop goes on until one fails.
  std::string chunk(65536, 'x');
  keel::Option<hesk::io::Error> failure;
  for (int i = 0; i < 200 && failure.is_none(); ++i) {
    auto w = c.write(bytes(chunk));
    if (w.is_err()) failure = std::move(w.error());
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  // The old handler is back in place before this check, because a failing ASSERT returns from the
  // function and would otherwise leave SIGPIPE changed for later tests.
  ASSERT_TRUE(failure.is_some());
  // Which of the two appears depends on timing: a reset that is still pending is reported as
  // ConnectionReset, and a write after that gives BrokenPipe.
  EXPECT_TRUE(failure->kind() == ErrorKind::BrokenPipe || failure->kind() == ErrorKind::ConnectionReset)
      << text_of(*failure);
}

// A listener with a backlog of 0 holds one connection; the SYNs after it are dropped, so a
// connect with a short limit runs out of time.
TEST(Tcp, ConnectTimeoutRunsOutAgainstAFullBacklog) {
  // The socket is made by hand because the test has to pass its own backlog to listen().
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  // From here on owner holds the descriptor, so the early returns below need no close. lfd is
  // still used as a plain number for bind and listen.
  TcpListener owner = TcpListener::from_raw_fd(lfd);
  sockaddr_in sa = hesk::sys_common::net::to_c(SocketAddrV4(Ipv4Addr::LOCALHOST, 0));
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 0), 0);
  // Read after the bind, when port 0 has been replaced by the real one.
  SocketAddr at = owner.local_addr().unwrap();
  std::vector<TcpStream> held;
  for (int i = 0; i < 8; ++i) {
    hesk::time::Instant start = hesk::time::Instant::now();
    auto r = TcpStream::connect_timeout(at, Duration::from_millis(200));
    if (r.is_ok()) {
      // Successful connections stay open until the end of the test while further attempts fill the
      // queue.
      held.push_back(std::move(r.value()));
      continue;
    }
    EXPECT_EQ(r.error().kind(), ErrorKind::TimedOut);
    EXPECT_EQ(text_of(r.error()), "connection timed out");
    // The connect must not give up before its limit. The first attempt that has to wait settles
    // the test, so at most one of the eight takes the full 200 ms.
    EXPECT_GE(start.elapsed(), Duration::from_millis(200));
    return;
  }
  GTEST_SKIP() << "the kernel took every connection; no connect had to wait";
}

TEST(Tcp, PollSlicesOfTheConnectLoop) {
  using hesk::sys::pal::unix::net::connect_poll_millis;
  // Remaining time becomes the int milliseconds that poll() takes. Less than 1 ms gives 1, since 0
  // would make poll return without waiting. 2147483 s and 647 ms are exactly 2147483647, the
  // largest int. 30 days are 2592000000 ms and are cut to that limit, as is the largest duration,
  // whose seconds times 1000 would overflow 64 bits.
  struct Case {
    Duration left;
    int ms;
  } cases[] = {
      {Duration(0, 400000), 1},          {Duration(0, 999999), 1},  {Duration(0, 1000000), 1},
      {Duration::from_millis(1500), 1500}, {Duration(2147483, 647000000), 2147483647},
      {Duration::from_secs(30 * 86400), 2147483647}, {Duration(~keel::u64(0), 999999999), 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(connect_poll_millis(c.left), c.ms) << c.left.secs << "s " << c.left.nanos;
}

TEST(Tcp, CRepresentation) {
  using namespace hesk::sys_common::net;
  SocketAddrV6 a(Ipv6Addr(0xfe80, 0, 0, 0, 0, 0, 0, 1), 8080, 0x12345678, 5);
  sockaddr_in6 c = to_c(a);
  EXPECT_EQ(c.sin6_family, AF_INET6);
  // The port is stored in network byte order, while the flow label and scope keep the host's
  // value.
  EXPECT_EQ(c.sin6_port, htons(8080));
  EXPECT_EQ(c.sin6_flowinfo, 0x12345678u);  // no byte swap
  EXPECT_EQ(c.sin6_scope_id, 5u);
  // Address bytes are stored with the high byte first, so the group 0xfe80 begins with 0xfe on any
  // machine.
  EXPECT_EQ(c.sin6_addr.s6_addr[0], 0xfe);
  EXPECT_EQ(from_c(c), a);
  CSocketAddr v4 = socket_addr_to_c(SocketAddrV4(Ipv4Addr(10, 1, 2, 3), 1));
  // The length must be that of the structure for the address family, 16 for IPv4 and 28 for IPv6,
  // not the size of the union that holds both.
  EXPECT_EQ(v4.len, 16u);
  EXPECT_EQ(v4.repr.v4.sin_port, htons(1));
  EXPECT_EQ(socket_addr_to_c(SocketAddr(a)).len, 28u);

  sockaddr_storage st = {};
  // A family that is neither IPv4 nor IPv6 is an ordinary error, whereas a length too short for
  // its family, tested below, is a panic.
  st.ss_family = AF_UNIX;
  auto other = socket_addr_from_c(&st, sizeof st);
  ASSERT_TRUE(other.is_err());
  EXPECT_EQ(other.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(text_of(other.error()), "invalid argument");
  st.ss_family = AF_INET;
  // 8 bytes are fewer than the 16 of a sockaddr_in. The expected text is a pattern, which is why
  // its parentheses are escaped.
  HESK_EXPECT_PANIC((void)socket_addr_from_c(&st, 8), "assertion failed: len >= mem::size_of::<c::sockaddr_in>\\(\\)");
}

TEST(Tcp, DebugForms) {
  TcpListener l = TcpListener::bind(ANY_LOCAL_V4).unwrap();
  // This text is used twice: as the listener's own address and as the peer of the stream that
  // connects to it.
  std::string la = display(l.local_addr().unwrap());
  EXPECT_EQ(debug(l), "TcpListener { addr: " + la + ", fd: " + std::to_string(l.as_raw_fd()) + " }");
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  EXPECT_EQ(debug(c), "TcpStream { addr: " + display(c.local_addr().unwrap()) + ", peer: " + la +
                          ", fd: " + std::to_string(c.as_raw_fd()) + " }");
  // No peer: the field is left out.
  TcpStream lone = TcpStream::from_raw_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(debug(lone), "TcpStream { addr: 0.0.0.0:0, fd: " + std::to_string(lone.as_raw_fd()) + " }");
  UdpSocket u = UdpSocket::bind(ANY_LOCAL_V4).unwrap();
  EXPECT_EQ(debug(u), "UdpSocket { addr: " + display(u.local_addr().unwrap()) + ", fd: " +
                          std::to_string(u.as_raw_fd()) + " }");
}

TEST(Udp, DatagramsBothWays) {
  UdpSocket a = UdpSocket::bind(ANY_LOCAL_V4).unwrap();
  UdpSocket b = UdpSocket::bind("127.0.0.1", 0).unwrap();
  SocketAddr aa = a.local_addr().unwrap(), ba = b.local_addr().unwrap();
  EXPECT_EQ(a.send_to(bytes("ping"), ba).unwrap(), 4u);
  keel::u8 buf[16];
  // Peeking does not consume the datagram. A plain receive here would leave recv_from() below
  // waiting for a second one.
  hesk::net::Received p = b.peek_from(keel::BytesMut(buf, sizeof buf)).unwrap();
  EXPECT_EQ(p.len, 4u);
  hesk::net::Received r = b.recv_from(keel::BytesMut(buf, sizeof buf)).unwrap();
  EXPECT_EQ(str(keel::Bytes(buf, r.len)), "ping");
  EXPECT_EQ(r.addr, aa);
  // Connecting a UDP socket sends nothing. It sets the target for send() and makes the kernel drop
  // datagrams from other senders, so later sends to b must still come from a.
  ASSERT_TRUE(b.connect(aa).is_ok());
  EXPECT_EQ(b.peer_addr().unwrap(), aa);
  EXPECT_EQ(b.send(bytes("pong")).unwrap(), 4u);
  // a is not connected, yet recv() works; it merely does not report the sender.
  EXPECT_EQ(a.recv(keel::BytesMut(buf, sizeof buf)).unwrap(), 4u);
  EXPECT_EQ(str(keel::Bytes(buf, 4)), "pong");
  ASSERT_TRUE(a.set_broadcast(true).is_ok());
  EXPECT_TRUE(a.broadcast().unwrap());
  ASSERT_TRUE(a.set_multicast_ttl_v4(7).is_ok());
  EXPECT_EQ(a.multicast_ttl_v4().unwrap(), 7u);
  ASSERT_TRUE(a.set_multicast_loop_v4(false).is_ok());
  EXPECT_FALSE(a.multicast_loop_v4().unwrap());
  // With an empty list no send is tried, so there is no system error to pass on and the call has
  // to supply its own.
  auto nowhere = a.send_to(bytes("x"), keel::Slice<const SocketAddr>());
  ASSERT_TRUE(nowhere.is_err());
  EXPECT_EQ(text_of(nowhere.error()), "no addresses to send data to");
  std::string text = "127.0.0.1:" + std::to_string(ba.port());
  EXPECT_EQ(a.send_to(bytes("named"), std::string_view(text)).unwrap(), 5u);
  EXPECT_EQ(b.recv(keel::BytesMut(buf, sizeof buf)).unwrap(), 5u);
  // a has exchanged datagrams with b but was never connected, so it has no peer address.
  auto unconnected = a.peer_addr();
  ASSERT_TRUE(unconnected.is_err());
  EXPECT_EQ(unconnected.error().kind(), ErrorKind::NotConnected);
}

TEST(Udp, Ipv6Loopback) {
  auto s = UdpSocket::bind(SocketAddrV6(Ipv6Addr::LOCALHOST, 0));
  // Some machines run without IPv6. The later binds to ::1 may unwrap because this first one has
  // proved that the address exists.
  if (s.is_err()) GTEST_SKIP() << "::1 is not available here: " << text_of(s.error());
  SocketAddr at = s.value().local_addr().unwrap();
  ASSERT_TRUE(at.is_ipv6());
  UdpSocket c = UdpSocket::bind("::1", 0).unwrap();
  ASSERT_TRUE(c.send_to(bytes("six"), at).is_ok());
  keel::u8 buf[8];
  hesk::net::Received r = s.value().recv_from(keel::BytesMut(buf, 8)).unwrap();
  EXPECT_EQ(str(keel::Bytes(buf, r.len)), "six");
  // The brackets separate the colons of the address from the one before the port.
  EXPECT_EQ(display(r.addr), "[::1]:" + std::to_string(c.local_addr().unwrap().port()));
  TcpListener l = TcpListener::bind(SocketAddrV6(Ipv6Addr::LOCALHOST, 0)).unwrap();
  // Linux refuses to change this option on a socket that is already bound, so a refusal is
  // accepted here; if the change does succeed, the option must be readable.
  ASSERT_TRUE(l.set_only_v6(true).is_err() || l.only_v6().is_ok());
  TcpStream t = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  EXPECT_TRUE(t.peer_addr().unwrap().is_ipv6());
}

TEST(Resolve, HostPortForms) {
  using hesk::net::to_socket_addrs;
  // With the port given apart, an IPv6 literal needs no brackets, and a literal yields exactly one
  // address.
  auto lit = to_socket_addrs("::1", 80);
  ASSERT_TRUE(lit.is_ok());
  ASSERT_EQ(lit.value().len(), 1u);
  EXPECT_EQ(display(lit.value()[0]), "[::1]:80");
  auto text = to_socket_addrs("1.2.3.4:5");
  ASSERT_TRUE(text.is_ok());
  EXPECT_EQ(display(text.value()[0]), "1.2.3.4:5");

  // The port must fit 16 bits: 65536 is one too many. A plus sign is allowed before digits but not
  // alone, and a minus sign is refused. Text without a colon has no port at all and gets a
  // different message.
  struct Case {
    const char* in;
    const char* error;  // null: resolves to localhost addresses with port 80
  } cases[] = {
      {"localhost:+80", nullptr},
      {"localhost:-1", "invalid port value"},
      {"localhost:", "invalid port value"},
      {"localhost:+", "invalid port value"},
      {"localhost:65536", "invalid port value"},
      {"localhost", "invalid socket address"},
  };
  for (const Case& c : cases) {
    auto r = to_socket_addrs(c.in);
    if (c.error == nullptr) {
      // The text after << is evaluated only when the assertion fails, so error() is not called on
      // a good result.
      ASSERT_TRUE(r.is_ok()) << c.in << ": " << text_of(r.error());
      // Depending on the system, localhost gives an IPv4 address, an IPv6 one or both, so the
      // count is open and each address is checked for itself.
      ASSERT_GE(r.value().len(), 1u);
      for (const SocketAddr& a : r.value().as_slice()) {
        EXPECT_EQ(a.port(), 80);
        EXPECT_TRUE(a.ip().is_loopback()) << display(a);
      }
    } else {
      ASSERT_TRUE(r.is_err()) << c.in;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(text_of(r.error()), c.error) << c.in;
    }
  }
}

// The resolver's own list carries port 0 (no service is asked for); to_socket_addrs applies
// the port. Owned text resolves as borrowed text does.
TEST(Resolve, LookupListsAndOwnedText) {
  auto lh = hesk::sys_common::net::LookupHost::lookup(bytes("localhost"), 80);
  ASSERT_TRUE(lh.is_ok()) << text_of(lh.error());
  EXPECT_EQ(lh.value().port(), 80);
  int n = 0;
  // next() hands out one address at a time and None at the end, which stops the loop.
  while (auto a = lh.value().next()) {
    EXPECT_EQ(a->port(), 0) << display(*a);
    ++n;
  }
  EXPECT_GE(n, 1);

  using hesk::net::to_socket_addrs;
  // The worker serves the first of the two connects at the end of this test. The second completes
  // in the listen queue, because the listener stays open as long as server lives.
  EchoServer server;
  std::string port = std::to_string(server.addr.port());
  std::string host = "127.0.0.1", text = host + ":" + port;
  alloc::String owned_host = alloc::String::from(keel::Str(host)), owned_text = alloc::String::from(keel::Str(text));
  EXPECT_EQ(display(to_socket_addrs(text).unwrap()[0]), text);
  EXPECT_EQ(display(to_socket_addrs(owned_text).unwrap()[0]), text);
  EXPECT_EQ(display(to_socket_addrs(owned_host, server.addr.port()).unwrap()[0]), text);
  EXPECT_EQ(display(to_socket_addrs(std::string("::1"), 7).unwrap()[0]), "[::1]:7");
  EXPECT_TRUE(TcpStream::connect(std::string(text)).is_ok());
  EXPECT_TRUE(TcpStream::connect(host, server.addr.port()).is_ok());
}

TEST(Resolve, BadHostsAndFailures) {
  using hesk::net::to_socket_addrs;
  // The explicit length 10 (5 + 1 + 4) keeps the bytes after the NUL; without it the view would
  // stop at "local".
  auto nul = to_socket_addrs(std::string_view("local\0host", 10), 80);
  ASSERT_TRUE(nul.is_err());
  EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(text_of(nul.error()), "file name contained an unexpected NUL byte");
  std::string long_nul(500, 'a');
  // A NUL far inside a long name must be refused as well and not cut the name to its first 300
  // bytes.
  long_nul[300] = '\0';
  EXPECT_TRUE(to_socket_addrs(std::string_view(long_nul), 1).is_err());
  // ".invalid" never resolves; without a resolver the failure may come from the system.
  auto bad = to_socket_addrs("no-such-host.invalid", 80);
  ASSERT_TRUE(bad.is_err());
  if (!bad.error().is_os()) {
    EXPECT_EQ(bad.error().kind(), ErrorKind::Uncategorized);
    // rfind() with position 0 tests for a prefix. The rest of the message is the resolver's own
    // text and differs between systems.
    EXPECT_EQ(text_of(bad.error()).rfind("failed to lookup address information: ", 0), 0u) << text_of(bad.error());
  }
  auto none = TcpStream::connect(keel::Slice<const SocketAddr>());
  ASSERT_TRUE(none.is_err());
  EXPECT_EQ(text_of(none.error()), "could not resolve to any addresses");
}

TEST(Resolve, CLibraryVersionCompare) {
  using hesk::sys_common::net::glibc_version_below;
  // The major number decides first: 1.99.9 is below 2.26 and 3.0 is not. Then the minor does, and
  // further parts are ignored, so 2.25.90 is below. Text without two readable numbers, such as "2"
  // or "x.y", counts as not below.
  struct Case {
    const char* v;
    bool below;
  } cases[] = {{"2.25", true}, {"2.26", false}, {"2.36", false}, {"1.99.9", true}, {"3.0", false},
               {"2.25.90", true}, {"2", false},  {"x.y", false}, {"", false},       {"2.", false}};
  for (const Case& c : cases) EXPECT_EQ(glibc_version_below(keel::Str::from_cstr(c.v), 2, 26), c.below) << c.v;
}

}  // namespace
