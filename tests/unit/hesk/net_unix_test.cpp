// Unix-domain sockets: address conversion and Debug forms, streams, listeners and datagrams
// on paths, abstract names and pairs, control messages built and walked, descriptors and
// credentials passed between processes, and truncated control data.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hesk/os/unix/net.h"
#include "io_support.h"
#include "unit/support/render.h"

namespace un = hesk::os::unix::net;
using hesk::io::ErrorKind;
using hesk::io::IoSlice;
using hesk::io::IoSliceMut;
using hesk_test::debug;
using hesk_test::display;
using io_support::bytes;
using io_support::str;
using un::SocketAncillary;
using un::UnixDatagram;
using un::UnixListener;
using un::UnixStream;

namespace {

// F_GETFD changes nothing and fails for a number that is not open, which makes it a plain probe.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A fresh directory for socket paths, removed with its contents at the end.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp() replaces the six X in place, so the template must be a writable array and not a
    // string literal.
    char t[] = "/tmp/hesk_unix_XXXXXX";
    path = ::mkdtemp(t);
  }
  // Closing a Unix socket leaves its file behind, so the whole directory is removed. Tests declare
  // the TempDir first, which destroys it after the sockets in it.
  ~TempDir() { (void)::system(("rm -rf " + path).c_str()); }
  std::string at(const char* name) const { return path + "/" + name; }
};

hesk::path::Path path_of(const std::string& s) { return hesk::path::Path(keel::Str(s.data(), s.size())); }

TEST(UnixAddr, PathConversion) {
  // The length is 2 bytes of family, the path and its closing NUL: "/tmp/s" gives 2 + 6 + 1 = 9.
  // 107 bytes give 110, the whole structure; 108 would leave no room for the NUL. The last path is
  // both too long (200 bytes) and holds a NUL, and the expected message shows that the NUL is
  // reported first.
  struct Case {
    std::string path;
    int len;             // -1: refused
    const char* error;
  } cases[] = {
      {"", 2, nullptr},
      {"/tmp/s", 9, nullptr},
      {std::string(107, 'p'), 110, nullptr},
      {std::string(108, 'p'), -1, "path must be shorter than SUN_LEN"},
      {std::string("a\0b", 3), -1, "paths must not contain interior null bytes"},
      {std::string(100, 'q') + '\0' + std::string(99, 'q'), -1, "paths must not contain interior null bytes"},
  };
  for (const Case& c : cases) {
    auto r = un::sockaddr_un_of(bytes(c.path));
    if (c.len < 0) {
      ASSERT_TRUE(r.is_err()) << c.path.size();
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(display(r.error()), c.error);
    } else {
      ASSERT_TRUE(r.is_ok()) << c.path.size();
      EXPECT_EQ(int(r.value().len), c.len);
    }
  }
  un::SocketAddr empty = un::SocketAddr::from_pathname("").unwrap();
  EXPECT_TRUE(empty.is_unnamed());
  EXPECT_EQ(debug(empty), "(unnamed)");
  un::SocketAddr s = un::SocketAddr::from_pathname("/tmp/s").unwrap();
  EXPECT_EQ(s.as_pathname().unwrap().as_bytes().len, 6u);
  EXPECT_EQ(debug(s), "\"/tmp/s\" (pathname)");
  EXPECT_TRUE(s.as_abstract_name().is_none());
  // The length 5 covers x, the byte 1, y, a quote and a line feed, chosen so that the Debug form
  // has to escape three of them.
  un::SocketAddr abs = un::SocketAddr::from_abstract_name(bytes(std::string("x\x01y\"\n", 5))).unwrap();
  // An abstract name is marked by a leading NUL and has no closing one: 2 for the family, 1 for
  // the mark and 5 for the name make 8.
  EXPECT_EQ(abs.len(), 2u + 1u + 5u);
  EXPECT_EQ(debug(abs), "\"x\\x01y\\\"\\n\" (abstract)");
  EXPECT_EQ(str(abs.as_abstract_name().unwrap()), std::string("x\x01y\"\n", 5));
  // What the kernel gives for an unbound peer: length 0.
  sockaddr_un raw = {};
  // The family in raw is still zero here, so a length of 0 has to be accepted without a family
  // check.
  EXPECT_EQ(debug(un::SocketAddr::from_parts(raw, 0).unwrap()), "(unnamed)");
  raw.sun_family = AF_INET;
  EXPECT_EQ(display(un::SocketAddr::from_parts(raw, 16).unwrap_err()),
            "file descriptor did not correspond to a Unix socket");
}

// from_parts keeps whatever length it is given, but the views and the Debug form cover only
// the bytes of sun_path.
TEST(UnixAddr, LengthsBeyondTheFieldStayInside) {
  // A view starts from len - 2 - 1: without the family and one NUL, which closes a path or leads
  // an abstract name. So 9 gives 6 and 110 gives 107. Lengths up to 3 give 0 instead of wrapping
  // below zero, and larger ones stop at 107, because sun_path has 108 bytes.
  struct Case {
    keel::u8 first;  // first path byte: 'p' for a path, 0 for an abstract name
    socklen_t len;
    size_t name;     // bytes of the path or name view
  } cases[] = {
      {'p', 1, 0},   {'p', 3, 0},     {'p', 9, 6},   {'p', 110, 107}, {'p', 111, 107},
      {'p', 200, 107}, {'p', 0xffffffffu, 107}, {0, 1, 0}, {0, 3, 0}, {0, 200, 107},
  };
  for (const Case& c : cases) {
    sockaddr_un raw;
    // Filling the whole structure with 'p' leaves no NUL that could end a path by chance, so the
    // view's length comes from the limits alone.
    memset(&raw, 'p', sizeof raw);
    raw.sun_family = AF_UNIX;
    // The first path byte decides the kind: NUL makes the address abstract, anything else a
    // pathname.
    raw.sun_path[0] = char(c.first);
    un::SocketAddr a = un::SocketAddr::from_parts(raw, c.len).unwrap();
    EXPECT_EQ(a.len(), keel::u32(c.len));
    std::string text = debug(a);
    if (c.first != 0) {
      ASSERT_TRUE(a.as_pathname().is_some()) << c.len;
      EXPECT_EQ(a.as_pathname()->as_bytes().len, c.name) << c.len;
      EXPECT_EQ(text, "\"" + std::string(c.name, 'p') + "\" (pathname)") << c.len;
    } else {
      ASSERT_TRUE(a.as_abstract_name().is_some()) << c.len;
      EXPECT_EQ(a.as_abstract_name()->len, c.name) << c.len;
      EXPECT_EQ(text, "\"" + std::string(c.name, 'p') + "\" (abstract)") << c.len;
    }
  }
}

TEST(UnixStream, ListenerOnAPathEchoAndDebug) {
  TempDir dir;
  std::string p = dir.at("sock");
  UnixListener l = UnixListener::bind(path_of(p)).unwrap();
  std::string fd = std::to_string(l.as_raw_fd());
  EXPECT_EQ(debug(l), "UnixListener { fd: FileDesc(OwnedFd { fd: " + fd + " }), local: \"" + p + "\" (pathname) }");
  UnixStream c = UnixStream::connect(path_of(p)).unwrap();
  // The connect above finished in the listen queue, so this accept has a client waiting and does
  // not block.
  un::UnixAccepted a = l.accept().unwrap();
  // The client was not bound to a path, so the listener's side has no name for it.
  EXPECT_TRUE(a.addr.is_unnamed());
  EXPECT_EQ(debug(c), "UnixStream { fd: FileDesc(OwnedFd { fd: " + std::to_string(c.as_raw_fd()) +
                          " }), local: (unnamed), peer: \"" + p + "\" (pathname) }");
  ASSERT_TRUE(c.write_all(bytes("over unix")).is_ok());
  // Ending the write half lets read_to_end() below finish while c itself stays open.
  ASSERT_TRUE(c.shutdown(hesk::net::Shutdown::Write).is_ok());
  alloc::Vec<keel::u8> got;
  ASSERT_TRUE(a.stream.read_to_end(got).is_ok());
  EXPECT_EQ(str(got.as_slice()), "over unix");
  // Both ends belong to this process, so the peer's credentials must equal our own.
  un::UCred cred = a.stream.peer_cred().unwrap();
  EXPECT_EQ(cred.uid, ::getuid());
  EXPECT_EQ(cred.gid, ::getgid());
  EXPECT_EQ(cred.pid, keel::Some(keel::i32(::getpid())));
  // No file exists at this path, which gives NotFound, as opposed to the refusal for a socket file
  // that nobody listens on.
  auto missing = UnixStream::connect(path_of(dir.at("none")));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(UnixStream, AbstractNamesAndPairs) {
  // Abstract names are shared by all processes in the network namespace, so the process id keeps
  // parallel runs apart. They vanish with their socket, so no TempDir is needed.
  std::string name = "hesk-test-" + std::to_string(::getpid());
  un::SocketAddr addr = un::SocketAddr::from_abstract_name(bytes(name)).unwrap();
  UnixListener l = UnixListener::bind_addr(addr).unwrap();
  EXPECT_EQ(str(l.local_addr().unwrap().as_abstract_name().unwrap()), name);
  UnixStream c = UnixStream::connect_addr(addr).unwrap();
  EXPECT_EQ(str(c.peer_addr().unwrap().as_abstract_name().unwrap()), name);

  un::UnixStreamPair p = UnixStream::pair().unwrap();
  ASSERT_TRUE(p.first.write_all(bytes("ab")).is_ok());
  keel::u8 b[4];
  EXPECT_EQ(p.second.peek(keel::BytesMut(b, 4)).unwrap(), 2u);
  EXPECT_EQ(p.second.read(keel::BytesMut(b, 4)).unwrap(), 2u);
  // The two bytes were consumed by the read above, so the next one has nothing to return and runs
  // into the limit.
  ASSERT_TRUE(p.second.set_read_timeout(keel::time::Duration::from_millis(20)).is_ok());
  auto r = p.second.read(keel::BytesMut(b, 4));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::WouldBlock);
  ASSERT_TRUE(p.first.set_passcred(true).is_ok());
  EXPECT_TRUE(p.first.passcred().unwrap());
}

TEST(UnixDatagram, PathsUnboundAndPairs) {
  TempDir dir;
  std::string p = dir.at("dgram");
  UnixDatagram server = UnixDatagram::bind(path_of(p)).unwrap();
  UnixDatagram client = UnixDatagram::unbound().unwrap();
  // The client has no address of its own; a datagram can be sent from it all the same, but the
  // receiver gets an unnamed sender and cannot reply.
  EXPECT_EQ(client.send_to(bytes("hi"), path_of(p)).unwrap(), 2u);
  keel::u8 buf[16];
  un::UnixReceived r = server.recv_from(keel::BytesMut(buf, sizeof buf)).unwrap();
  EXPECT_EQ(str(keel::Bytes(buf, r.len)), "hi");
  EXPECT_TRUE(r.addr.is_unnamed());
  // Checked before the connect below, while there is no peer to print.
  EXPECT_EQ(debug(client), "UnixDatagram { fd: FileDesc(OwnedFd { fd: " + std::to_string(client.as_raw_fd()) +
                               " }), local: (unnamed) }");
  ASSERT_TRUE(client.connect(path_of(p)).is_ok());
  EXPECT_EQ(client.send(bytes("again")).unwrap(), 5u);
  EXPECT_EQ(server.recv(keel::BytesMut(buf, sizeof buf)).unwrap(), 5u);
  // 200 bytes exceed the 107 a path may have, so the call fails while the address is built and
  // nothing is sent.
  auto too_long = client.send_to(bytes("x"), path_of(std::string(200, 'z')));
  ASSERT_TRUE(too_long.is_err());
  EXPECT_EQ(display(too_long.error()), "path must be shorter than SUN_LEN");

  // The two sockets of a pair are connected to each other from the start, so send() needs no
  // address.
  un::UnixDatagramPair pair = UnixDatagram::pair().unwrap();
  ASSERT_TRUE(pair.first.send(bytes("x")).is_ok());
  EXPECT_EQ(pair.second.peek_from(keel::BytesMut(buf, 16)).unwrap().len, 1u);
  EXPECT_EQ(pair.second.recv(keel::BytesMut(buf, 16)).unwrap(), 1u);
}

// Reads the cmsg_len field of the header at `at`.
keel::u64 cmsg_len_at(const keel::u8* buf, size_t at) {
  // Copying the header out works for an offset of any alignment and avoids reading the byte buffer
  // through a cmsghdr pointer.
  cmsghdr h;
  memcpy(&h, buf + at, sizeof h);
  return keel::u64(h.cmsg_len);
}

TEST(Ancillary, AppendingMessages) {
  // The numbers here are for 64-bit Linux, where the header takes 16 bytes. Three descriptors add
  // 12, so cmsg_len is 28, and padding to 8 bytes makes each message take 32. Two of them fill the
  // 64 bytes exactly.
  alignas(cmsghdr) keel::u8 buf[64] = {};
  SocketAncillary anc{keel::BytesMut(buf, sizeof buf)};
  const int three[3] = {5, 6, 7};
  EXPECT_TRUE(anc.add_fds(keel::Slice<const int>(three, 3)));
  EXPECT_EQ(anc.len(), 32u);
  EXPECT_EQ(cmsg_len_at(buf, 0), 28u);
  EXPECT_TRUE(anc.add_fds(keel::Slice<const int>(three, 3)));
  EXPECT_EQ(anc.len(), 64u);
  EXPECT_EQ(cmsg_len_at(buf, 32), 28u);
  // A message that does not fit is refused as a whole: the length stays 64 and the two earlier
  // messages stay readable, as the walk below checks.
  EXPECT_FALSE(anc.add_fds(keel::Slice<const int>(three, 3)));
  EXPECT_EQ(anc.len(), 64u);
  int seen = 0;
  un::Messages m = anc.messages();
  while (auto item = m.next()) {
    ASSERT_TRUE(item->is_ok());
    int k = 0;
    for (int fd : item->value().scm_rights()) EXPECT_EQ(fd, three[k++]);
    // The count matters because the four bytes of padding behind the descriptors must not show up
    // as a fourth one.
    EXPECT_EQ(k, 3);
    ++seen;
  }
  EXPECT_EQ(seen, 2);

  alignas(cmsghdr) keel::u8 small[64] = {};
  SocketAncillary e{keel::BytesMut(small, sizeof small)};
  // An empty list still appends a message that is just its header, 16 bytes with nothing to pad.
  EXPECT_TRUE(e.add_fds(keel::Slice<const int>()));
  EXPECT_EQ(e.len(), 16u);
  EXPECT_EQ(cmsg_len_at(small, 0), 16u);
  un::SocketCred cred;
  cred.set_pid(::getpid());
  cred.set_uid(::getuid());
  cred.set_gid(::getgid());
  EXPECT_TRUE(e.add_creds(keel::Slice<const un::SocketCred>(&cred, 1)));
  // Credentials are three 4-byte fields: 16 + 12 = 28, padded to 32, behind the 16 bytes already
  // there.
  EXPECT_EQ(e.len(), 16u + 32u);
}

TEST(Ancillary, UnknownMessagesAreSkippable) {
  alignas(cmsghdr) keel::u8 buf[64] = {};
  cmsghdr h = {};
  // 16 bytes of header and 4 of data make 20, padded to 24. The second header therefore goes to
  // 24, its data to 24 + 16 = 40, and the walk ends at 48.
  h.cmsg_len = 16 + 4;
  h.cmsg_level = SOL_SOCKET;
  h.cmsg_type = 3;
  memcpy(buf, &h, sizeof h);
  h.cmsg_type = SCM_RIGHTS;
  memcpy(buf + 24, &h, sizeof h);
  // The number is merely carried as data, so no descriptor 9 has to be open.
  int fd = 9;
  memcpy(buf + 40, &fd, 4);
  un::Messages m{keel::Bytes(buf, 48)};
  auto first = m.next();
  ASSERT_TRUE(first.is_some());
  // A type that is not known comes back as an error item and not as the end, so the walk must go
  // on to the message behind it.
  ASSERT_TRUE(first->is_err());
  EXPECT_EQ(debug(first->error()), "Unknown { cmsg_level: 1, cmsg_type: 3 }");
  auto second = m.next();
  ASSERT_TRUE(second.is_some() && second->is_ok());
  EXPECT_EQ(second->value().scm_rights().next(), keel::Some(9));
  EXPECT_TRUE(m.next().is_none());
}

// Headers whose cmsg_len claims more than the span holds, up to lengths that would wrap a
// pointer, end the walk; nothing is read or handed out beyond the span.
TEST(Ancillary, LyingHeadersEndTheWalk) {
  // Room for exactly two messages of one descriptor, 24 bytes each with padding.
  constexpr size_t SPAN = 48;
  // The span ends at 48, so 49 is one past it. Lengths near 2^64 act as negative steps when added
  // to a pointer: ~0 - 47 is 2^64 - 48 and leads 48 bytes back, onto a header outside the span,
  // and ~0 becomes 0 when rounded up to 8. A second length of 48 is too long because 24 bytes
  // remain there.
  struct Case {
    const char* name;
    keel::u64 first, second;  // cmsg_len of the headers at 0 and 24
    int items;
  } cases[] = {
      {"first too long", 4096, 20, 0},
      {"first wraps", ~keel::u64(0) - 7, 20, 0},
      {"first one past", SPAN + 1, 20, 0},
      {"first steps before the span", ~keel::u64(0) - 47, 20, 0},
      {"second too long", 20, SPAN, 1},
      {"second wraps", 20, ~keel::u64(0), 1},
      {"both fit", 20, 20, 2},
  };
  for (const Case& c : cases) {
    // The span sits inside a larger buffer filled with headers that must never be reached.
    alignas(cmsghdr) keel::u8 buf[3 * SPAN] = {};
    // Each decoy is a well-formed message, so a walk that leaves the span would find more items
    // and fail the count instead of stopping by luck.
    cmsghdr decoy = {};
    decoy.cmsg_len = 20;
    decoy.cmsg_level = SOL_SOCKET;
    decoy.cmsg_type = SCM_RIGHTS;
    for (size_t at = 0; at + sizeof decoy <= sizeof buf; at += 24) memcpy(buf + at, &decoy, sizeof decoy);
    // The span is the middle third, with 48 bytes of decoys before and behind it.
    keel::u8* span = buf + SPAN;
    memset(span, 0, SPAN);
    cmsghdr h = {};
    h.cmsg_level = SOL_SOCKET;
    h.cmsg_type = SCM_RIGHTS;
    // The type of cmsg_len differs between C libraries, so the cast follows the field.
    h.cmsg_len = decltype(h.cmsg_len)(c.first);
    memcpy(span, &h, sizeof h);
    h.cmsg_len = decltype(h.cmsg_len)(c.second);
    memcpy(span + 24, &h, sizeof h);
    un::Messages m{keel::Bytes(span, SPAN)};
    int items = 0;
    while (auto item = m.next()) {
      ASSERT_TRUE(item->is_ok()) << c.name;
      keel::Bytes data = item->value().data();
      // Data begins behind the 16-byte header of the first message at the earliest.
      ASSERT_GE(data.ptr, span + 16) << c.name;
      ASSERT_LE(data.ptr, span + SPAN) << c.name;
      // Comparing with the space left avoids computing data.ptr + data.len, which could itself
      // wrap for a bad length.
      EXPECT_LE(data.len, size_t(span + SPAN - data.ptr)) << c.name;
      // Stops a walk that goes round in circles, since a wrapped step could come back to the same
      // header.
      ASSERT_LT(++items, 4) << c.name;
    }
    EXPECT_EQ(items, c.items) << c.name;
  }
  // Appending behind caller bytes that claim too much stays inside the buffer too.
  alignas(cmsghdr) keel::u8 guarded[48 + 16];
  // The last 16 bytes lie outside the span given to anc and keep this pattern as long as nothing
  // writes past 48.
  memset(guarded, 0xAB, sizeof guarded);
  SocketAncillary anc{keel::BytesMut(guarded, 48)};
  const int one[1] = {5};
  ASSERT_TRUE(anc.add_fds(keel::Slice<const int>(one, 1)));
  cmsghdr h = {};
  h.cmsg_len = 32;  // the first message now claims part of the space of the next
  memcpy(guarded, &h, sizeof h);
  // The first message took 24 bytes and this one needs the other 24. Placed by the changed length
  // it would run from 32 to 56, past the end of the span and into the guard bytes.
  EXPECT_TRUE(anc.add_fds(keel::Slice<const int>(one, 1)));
  EXPECT_EQ(anc.len(), 48u);
  for (size_t i = 48; i < sizeof guarded; ++i) EXPECT_EQ(guarded[i], 0xAB) << i;
}

// A forked child sends an open pipe's write end and its credentials; the parent receives
// both, writes through the descriptor and reads what arrived on the pipe.
TEST(Ancillary, DescriptorsAndCredentialsBetweenProcesses) {
  un::UnixStreamPair p = UnixStream::pair().unwrap();
  // The kernel attaches credentials for a receiver that asked for them, so this is set before the
  // child can send.
  ASSERT_TRUE(p.second.set_passcred(true).is_ok());
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alignas(cmsghdr) keel::u8 cbuf[128] = {};
    SocketAncillary anc{keel::BytesMut(cbuf, sizeof cbuf)};
    // Failures in the child are gathered in ok and passed on as its exit status. It leaves through
    // _exit(), so it neither runs the parent's remaining tests nor flushes copied output buffers.
    bool ok = anc.add_fds(keel::Slice<const int>(&pipefd[1], 1));
    un::SocketCred cred;
    // Taken after the fork, so it is the child's own id. The kernel refuses an unprivileged sender
    // that claims another.
    cred.set_pid(::getpid());
    cred.set_uid(::getuid());
    cred.set_gid(::getgid());
    ok = ok && anc.add_creds(keel::Slice<const un::SocketCred>(&cred, 1));
    // On a stream socket control data has to travel with at least one byte of ordinary data.
    IoSlice data[1] = {IoSlice(bytes("fd!"))};
    auto r = p.first.send_vectored_with_ancillary(keel::Slice<const IoSlice>(data, 1), anc);
    ::_exit(ok && r.is_ok() && r.value() == 3 ? 0 : 1);
  }
  ::close(pipefd[1]);
  alignas(cmsghdr) keel::u8 cbuf[128] = {};
  SocketAncillary anc{keel::BytesMut(cbuf, sizeof cbuf)};
  keel::u8 data[8];
  IoSliceMut in[1] = {IoSliceMut(keel::BytesMut(data, sizeof data))};
  // Blocks until the child's message is there, so no other synchronisation with the child is
  // needed.
  size_t n = p.second.recv_vectored_with_ancillary(keel::Slice<IoSliceMut>(in, 1), anc).unwrap();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(str(keel::Bytes(data, n)), "fd!");
  EXPECT_FALSE(anc.truncated());
  int received = -1;
  bool saw_cred = false;
  un::Messages m = anc.messages();
  while (auto item = m.next()) {
    ASSERT_TRUE(item->is_ok());
    if (item->value().is_scm_rights()) {
      // The kernel installs the descriptor under a new number in this process, so its number need
      // not match pipefd[1].
      for (int fd : item->value().scm_rights()) received = fd;
    } else {
      for (un::SocketCred c : item->value().scm_credentials()) {
        EXPECT_EQ(c.get_pid(), child);
        EXPECT_EQ(c.get_uid(), ::getuid());
        saw_cred = true;
      }
    }
  }
  EXPECT_TRUE(saw_cred);
  ASSERT_GE(received, 0);
  // Close-on-exec belongs to a descriptor and does not travel with the message. The flag given to
  // pipe2() does not carry over; the receive has to set it.
  EXPECT_TRUE((::fcntl(received, F_GETFD) & FD_CLOEXEC) != 0);
  // The parent closed its own write end after the fork, so this write goes through the end that
  // came over the socket.
  ASSERT_EQ(::write(received, "via", 3), 3);
  ::close(received);
  char back[4] = {};
  // The pipe already holds the three bytes, so the read returns them without waiting for the
  // fourth.
  EXPECT_EQ(::read(pipefd[0], back, sizeof back), 3);
  EXPECT_EQ(std::string(back, 3), "via");
  ::close(pipefd[0]);
}

// Control space for two descriptors while four are sent: the kernel reports MSG_CTRUNC and
// installs the descriptors that fit. They reach the caller, who owns them; the others never
// arrive, so nothing is left open once the caller closed its own.
TEST(Ancillary, TruncatedControlDataGivesWhatArrived) {
  un::UnixDatagramPair p = UnixDatagram::pair().unwrap();
  int fds[4];
  for (int& fd : fds) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  alignas(cmsghdr) keel::u8 out[64] = {};
  SocketAncillary send_anc{keel::BytesMut(out, sizeof out)};
  // Four descriptors need 16 + 16 = 32 of the 64 bytes, so the sending side is complete and the
  // cut happens on receipt.
  ASSERT_TRUE(send_anc.add_fds(keel::Slice<const int>(fds, 4)));
  IoSlice data[1] = {IoSlice(bytes("t"))};
  ASSERT_TRUE(p.first.send_vectored_with_ancillary(keel::Slice<const IoSlice>(data, 1), send_anc).is_ok());
  // The queued message holds its own references to the open files, so the sender may close its
  // numbers before the receive.
  for (int fd : fds) ::close(fd);

  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free descriptor number
  ::close(probe);
  // Room for the header and two descriptors, and guard bytes the receive must not touch.
  alignas(cmsghdr) keel::u8 in_buf[CMSG_SPACE(2 * sizeof(int)) + 16];
  memset(in_buf, 0xAB, sizeof in_buf);
  // The span given to the receive is 24 bytes: 16 of header and two descriptors of 4. The 16 bytes
  // after it are the guard.
  SocketAncillary anc{keel::BytesMut(in_buf, CMSG_SPACE(2 * sizeof(int)))};
  keel::u8 b[4];
  IoSliceMut in[1] = {IoSliceMut(keel::BytesMut(b, sizeof b))};
  auto r = p.second.recv_vectored_with_ancillary(keel::Slice<IoSliceMut>(in, 1), anc).unwrap();
  EXPECT_EQ(r.len, 1u);
  // This flag is about the ordinary data, whose one byte fits; the cut control data is reported by
  // anc.truncated().
  EXPECT_FALSE(r.truncated);
#if defined(__aarch64__)
  // qemu-user receives into a control buffer of its own and cuts it down without MSG_CTRUNC.
  if (!anc.truncated()) {
    // The break makes this loop run at most once, as an if with its own variable. It closes the
    // descriptors that arrived before the test is skipped.
    for (auto item = anc.messages().next(); item && item->is_ok();) {
      for (int fd : item->value().scm_rights()) ::close(fd);
      break;
    }
    GTEST_SKIP() << "this platform did not report MSG_CTRUNC (qemu-user does not)";
  }
#endif
  EXPECT_TRUE(anc.truncated());
  EXPECT_EQ(anc.len(), CMSG_SPACE(2 * sizeof(int)));
  std::vector<int> got;
  un::Messages m = anc.messages();
  while (auto item = m.next()) {
    ASSERT_TRUE(item->is_ok());
    ASSERT_TRUE(item->value().is_scm_rights());
    keel::Bytes d = item->value().data();
    // The header's length must not lead past the bytes that were really received, even though the
    // message was cut.
    EXPECT_LE(d.ptr + d.len, in_buf + anc.len());
    for (int fd : item->value().scm_rights()) got.push_back(fd);
  }
  ASSERT_EQ(got.size(), 2u);
  // Both descriptors belong to this test now: each must be open and marked close-on-exec, and each
  // is closed here.
  for (int fd : got) {
    EXPECT_TRUE(is_open(fd)) << fd;
    EXPECT_TRUE((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) << fd;
    ::close(fd);
  }
  for (size_t i = anc.len(); i < sizeof in_buf; ++i) EXPECT_EQ(in_buf[i], 0xAB) << i;
  // The kernel hands out the lowest free numbers, so the receive started at probe. With the
  // received descriptors closed, that number must be free again.
  EXPECT_FALSE(is_open(probe));
}

TEST(UnixStream, IncomingKeepsAccepting) {
  auto l = UnixListener::bind_addr(un::SocketAddr::from_abstract_name(bytes("hesk-inc-" + std::to_string(::getpid()))).unwrap()).unwrap();
  // Without a client a blocking accept would hang the first next() below.
  ASSERT_TRUE(l.set_nonblocking(true).is_ok());
  un::Incoming inc = l.incoming();
  auto first = inc.next();
  // A failed accept is an item that holds an error and not the end of the iteration, so the same
  // iterator can be used after it.
  ASSERT_TRUE(first.is_some() && first->is_err());
  EXPECT_EQ(first->error().kind(), ErrorKind::WouldBlock);
  UnixStream c = UnixStream::connect_addr(l.local_addr().unwrap()).unwrap();
  // The client is now in the listen queue, so the step that failed before succeeds.
  auto second = inc.next();
  ASSERT_TRUE(second.is_some());
  EXPECT_TRUE(second->is_ok());
}

}  // namespace
