// Calls on moved-from owners of descriptors panic at the caller's line, naming the type,
// instead of passing descriptor -1 to the system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "unit/expect_panic.h"
#include "hesk/fs.h"
#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/buffered/linewriter.h"
#include "hesk/io/copy.h"
#include "hesk/io/util.h"
#include "hesk/net.h"
#include "hesk/os/unix/net/datagram.h"
#include "hesk/os/unix/net/stream.h"
#include "hesk/pipe.h"
#include "hesk/process.h"
#include "hesk/sync/mutex.h"
#include "hesk/sync/reentrant_lock.h"
#include "hesk/sync/rwlock.h"
#include "hesk/thread/shared.h"
#include "alloc/boxed.h"
#include "process_support.h"

namespace {

using keel::BytesMut;
using keel::u8;

// Builds one live owner of each type, moves the value out of it, and then calls members on the
// emptied object. Each call has to panic before it reaches the system, with a message naming the
// type and a report naming the line in this test.
TEST(MovedFrom, CallsPanicAtTheCallerLine) {
  hesk::fs::File file = hesk::fs::File::open("/dev/null").unwrap();
  hesk::net::TcpListener listener = hesk::net::TcpListener::bind("127.0.0.1:0").unwrap();
  // Port 0 lets the system pick a free port, so the address has to be asked from the listener
  // while it is still live. The connection completes without an accept call, because the kernel
  // finishes the handshake for a listening socket on its own.
  hesk::net::TcpStream stream = hesk::net::TcpStream::connect(listener.local_addr().unwrap()).unwrap();
  hesk::net::UdpSocket udp = hesk::net::UdpSocket::bind("127.0.0.1:0").unwrap();
  auto unix_pair = hesk::os::unix::net::UnixStream::pair().unwrap();
  auto dgram_pair = hesk::os::unix::net::UnixDatagram::pair().unwrap();
  // An abstract name leaves no file to remove, and the process id keeps test processes running at
  // the same time from colliding on it.
  const std::string abstract_name = "hesk-moved-from-" + std::to_string(::getpid());
  auto unix_listener = hesk::os::unix::net::UnixListener::bind_addr(
                           hesk::os::unix::net::SocketAddr::from_abstract_name(
                               keel::Bytes(reinterpret_cast<const u8*>(abstract_name.data()), abstract_name.size()))
                               .unwrap())
                           .unwrap();
  // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
  auto reader_writer = hesk::pipe::pipe().unwrap();
  // These are references into the pair, so moving from `reader` or `writer` empties the pair's own
  // members.
  auto& reader = reader_writer.first;
  auto& writer = reader_writer.second;

  // Takes its argument by reference and moves the value into a local that dies on return. The
  // descriptor is closed at that point, and the caller's variable stays in scope as a moved-from
  // object.
  auto sink = [](auto& v) { auto taken = std::move(v); };
  // Only the first end of each socket pair is emptied; the second ends stay live for the checks
  // after the loop.
  sink(file), sink(listener), sink(stream), sink(udp), sink(unix_pair.first), sink(dgram_pair.first);
  sink(unix_listener);
  sink(reader), sink(writer);

  // The buffers and addresses from here on only serve as arguments. The cases capture them by
  // reference, so they have to outlive the table.
  u8 buf[4];
  ::alloc::Vec<u8> bytes;
  const keel::net::Ipv4Addr group(224, 0, 0, 1);
  u8 space[64];
  hesk::os::unix::net::SocketAncillary ancillary(keel::Slice<u8>(space, sizeof space));
  // std::function gives lambdas of different types one common type, so that a single loop can run
  // them all.
  struct Case {
    std::function<void()> call;
    int line;
    std::string message;
  };
  // `__LINE__` has to stand on the same source line as the call it belongs to, because that is the
  // line the report must name. Where a row is too long, only the message may wrap to the next
  // line; reformatting that separates the call from `__LINE__` makes the row fail.
  const Case cases[] = {
      {[&] { (void)file.read(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.seek(hesk::io::SeekFrom::start(0)); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.set_len(0); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)listener.set_ttl(4); }, __LINE__, "use of a moved-from TcpListener"},
      {[&] { (void)stream.write(keel::Str("x").as_bytes()); }, __LINE__, "use of a moved-from TcpStream"},
      {[&] { (void)stream.set_nodelay(true); }, __LINE__, "use of a moved-from TcpStream"},
      {[&] { (void)stream.try_clone(); }, __LINE__, "use of a moved-from TcpStream"},
      {[&] { (void)udp.recv(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from UdpSocket"},
      {[&] { (void)unix_pair.first.read(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from UnixStream"},
      {[&] { (void)dgram_pair.first.recv(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from UnixDatagram"},
      {[&] { (void)reader.read(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from PipeReader"},
      {[&] { (void)writer.write(keel::Str("x").as_bytes()); }, __LINE__, "use of a moved-from PipeWriter"},
      // Members the socket owners share.
      {[&] { (void)udp.set_read_timeout(keel::time::Duration::from_millis(5)); }, __LINE__,
       "use of a moved-from UdpSocket"},
      {[&] { (void)stream.peek(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from TcpStream"},
      {[&] { (void)unix_pair.first.shutdown(hesk::net::Shutdown::Both); }, __LINE__, "use of a moved-from UnixStream"},
      {[&] { (void)dgram_pair.first.set_passcred(true); }, __LINE__, "use of a moved-from UnixDatagram"},
      {[&] { (void)udp.ttl(); }, __LINE__, "use of a moved-from UdpSocket"},
      {[&] { (void)listener.take_error(); }, __LINE__, "use of a moved-from TcpListener"},
      {[&] { (void)dgram_pair.first.as_fd(); }, __LINE__, "use of a moved-from UnixDatagram"},
      {[&] { (void)unix_pair.first.set_nonblocking(true); }, __LINE__, "use of a moved-from UnixStream"},
      {[&] { (void)unix_listener.try_clone(); }, __LINE__, "use of a moved-from UnixListener"},
      // Members whose bodies live in the library.
      {[&] { (void)file.metadata(); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.try_clone(); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.read_to_end(bytes); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.read_exact_at(BytesMut(buf, 4), 0); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.write_all_at(keel::Str("x").as_bytes(), 0); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)listener.accept(); }, __LINE__, "use of a moved-from TcpListener"},
      {[&] { (void)listener.local_addr(); }, __LINE__, "use of a moved-from TcpListener"},
      {[&] { (void)listener.incoming(); }, __LINE__, "use of a moved-from TcpListener"},
      {[&] { (void)listener.ttl(); }, __LINE__, "use of a moved-from TcpListener"},
      {[&] { (void)stream.peer_addr(); }, __LINE__, "use of a moved-from TcpStream"},
      {[&] { (void)udp.recv_from(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from UdpSocket"},
      {[&] { (void)udp.connect("127.0.0.1", 9); }, __LINE__, "use of a moved-from UdpSocket"},
      {[&] { (void)udp.send_to(keel::Str("x").as_bytes(), "127.0.0.1:9"); }, __LINE__, "use of a moved-from UdpSocket"},
      {[&] { (void)udp.join_multicast_v4(group, keel::net::Ipv4Addr()); }, __LINE__, "use of a moved-from UdpSocket"},
      {[&] { (void)unix_pair.first.peer_cred(); }, __LINE__, "use of a moved-from UnixStream"},
      {[&] { (void)dgram_pair.first.send_to(keel::Str("x").as_bytes(), "/nonexistent/socket"); }, __LINE__,
       "use of a moved-from UnixDatagram"},
      {[&] { (void)dgram_pair.first.recv_vectored_with_ancillary({}, ancillary); }, __LINE__,
       "use of a moved-from UnixDatagram"},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.call);
    // Without the check in the owner, a call would hand descriptor -1 to the system and come back
    // with an ordinary error, so this expectation would fail even though nothing crashed.
    EXPECT_TRUE(rec.panicked) << c.message << " at " << c.line;
    EXPECT_EQ(rec.message, c.message);
    EXPECT_NE(rec.report.find("moved_from_test.cpp:" + std::to_string(c.line) + ":"), std::string::npos) << rec.report;
  }
  // The live ends still work.
  ASSERT_TRUE(unix_pair.second.set_nonblocking(true).is_ok());
  // Emptying one end of a pair must not disturb the object that holds the other.
  ASSERT_TRUE(dgram_pair.second.set_nonblocking(true).is_ok());
}

// The generic stream algorithms and the buffered wrappers hand the caller's location down to
// the descriptor owner, so the panic names the line that called them.
TEST(MovedFrom, StreamAlgorithmsReportTheCallerLine) {
  // Here the failing descriptor call happens inside shared algorithms or wrappers, several calls
  // below the test. The location has to be passed down through each of them, or the report would
  // name a line in a library header.
  hesk::fs::File file = hesk::fs::File::open("/dev/null").unwrap();
  // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
  auto reader_writer = hesk::pipe::pipe().unwrap();
  auto& reader = reader_writer.first;
  auto& writer = reader_writer.second;
  auto unix_pair = hesk::os::unix::net::UnixStream::pair().unwrap();
  // The live values stay in these variables until the test ends. `writer_taken` is also a working
  // destination for one copy row, so the panic there can only come from the source `file`.
  hesk::fs::File taken = std::move(file);
  hesk::pipe::PipeReader reader_taken = std::move(reader);
  hesk::pipe::PipeWriter writer_taken = std::move(writer);
  hesk::os::unix::net::UnixStream stream_taken = std::move(unix_pair.first);
  // Wrappers around moved-from owners (the wrappers themselves are fine).
  hesk::io::BufReader<hesk::fs::File> buffered(std::move(file));
  // `unix_pair.first`, like `file` and `writer`, is moved from a second time here. That is allowed
  // and does not panic: the wrapper simply receives an owner without a descriptor, and the source
  // stays moved-from for the rows that use it directly.
  hesk::io::BufWriter<hesk::os::unix::net::UnixStream> buffered_out(std::move(unix_pair.first));
  hesk::io::LineWriter<hesk::pipe::PipeWriter> lines_out(std::move(writer));
  hesk::io::BufWriter<hesk::fs::File> file_out(std::move(file));
  // One byte more than the default buffer holds, so the data cannot just be stored and write_all
  // has to reach the inner writer by itself.
  static u8 large[hesk::io::buffered::bufwriter::DEFAULT_CAPACITY + 1];

  u8 buf[4];
  ::alloc::Vec<u8> bytes;
  ::alloc::String text;
  hesk::io::VecWriter into_vec;
  // The slice must not be empty, since write_all_vectored can finish an all-empty list without
  // calling the writer, and then nothing would panic.
  hesk::io::IoSlice slices[] = {hesk::io::IoSlice(keel::Str("ab").as_bytes())};
  struct Case {
    std::function<void()> call;
    int line;
    std::string message;
  };
  // A buffered writer only touches its owner when data leaves the buffer. The rows that write a
  // single "x" therefore flush in the same lambda and on the same line, so that either call
  // reports the expected location. The LineWriter row needs no flush because its text ends in a
  // newline, and the `large` row needs none because of its size.
  const Case cases[] = {
      {[&] { (void)file.read_exact(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.read_to_string(text); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)file.rewind(); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)reader.read_to_end(bytes); }, __LINE__, "use of a moved-from PipeReader"},
      {[&] { (void)writer.write_all(keel::Str("x").as_bytes()); }, __LINE__, "use of a moved-from PipeWriter"},
      {[&] { (void)unix_pair.first.write_all_vectored(keel::Slice<hesk::io::IoSlice>(slices, 1)); }, __LINE__,
       "use of a moved-from UnixStream"},
      {[&] { (void)hesk::io::copy(file, writer_taken); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)hesk::io::copy(reader, into_vec); }, __LINE__, "use of a moved-from PipeReader"},
      {[&] { (void)buffered.read_line(text); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)buffered.read_exact(BytesMut(buf, 4)); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)buffered.lines().next(); }, __LINE__, "use of a moved-from File"},
      {[&] { (void)buffered_out.write_all(keel::Str("x").as_bytes()), (void)buffered_out.flush(); }, __LINE__,
       "use of a moved-from UnixStream"},
      {[&] { (void)lines_out.write_all(keel::Str("line\n").as_bytes()); }, __LINE__, "use of a moved-from PipeWriter"},
      {[&] { (void)file_out.write_all(keel::Str("x").as_bytes()), (void)file_out.flush(); }, __LINE__,
       "use of a moved-from File"},
      {[&] { (void)file_out.write_all(keel::Bytes(large, sizeof large)); }, __LINE__, "use of a moved-from File"},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.call);
    // The type named is the descriptor owner inside, not the wrapper: a BufReader around an
    // emptied file reports File.
    EXPECT_EQ(rec.message, c.message) << "line " << c.line;
    EXPECT_NE(rec.report.find("moved_from_test.cpp:" + std::to_string(c.line) + ":"), std::string::npos) << rec.report;
  }
}

// A moved-from child holds no process, a moved-from pidfd no descriptor: waiting for them or
// signalling them (which could reach an unrelated process once the pid is reused) panics.
TEST(MovedFrom, ChildAndItsPipeEnds) {
  hesk::process::Command cmd = process_support::child({"exit", "0"});
  // Only with a piped stdin does the child have a `stdin` end that can be moved out below.
  cmd.stdin(hesk::process::Stdio::piped());
  hesk::process::Child child = cmd.spawn().unwrap();
  // The pipe end is taken out before `child` itself is moved. It is then moved once more, which
  // leaves `in` as the emptied object and `in_taken` as the live one.
  hesk::process::ChildStdin in = std::move(*child.stdin);
  hesk::process::ChildStdin in_taken = std::move(in);
  hesk::process::Child taken = std::move(child);
  hesk::process::Command with_pidfd = process_support::child({"exit", "0"});
  with_pidfd.create_pidfd(true);
  // into_pidfd consumes the Child, hence the cast to an rvalue. From here on the process is held
  // through the descriptor alone, which then moves on to `pidfd_taken`.
  auto pidfd = std::move(with_pidfd.spawn().unwrap()).into_pidfd().unwrap();
  auto pidfd_taken = std::move(pidfd);
  struct Case {
    std::function<void()> call;
    int line;
    std::string message;
  };
  // wait_with_output is called on an rvalue, but std::move is only a cast and `child` is already
  // empty, so the row after it still finds `child` in the same state.
  const Case cases[] = {
      {[&] { (void)child.wait(); }, __LINE__, "use of a moved-from Child"},
      {[&] { (void)child.try_wait(); }, __LINE__, "use of a moved-from Child"},
      {[&] { (void)child.kill(); }, __LINE__, "use of a moved-from Child"},
      {[&] { (void)in.write(keel::Str("x").as_bytes()); }, __LINE__, "use of a moved-from ChildStdin"},
      {[&] { (void)std::move(child).wait_with_output(); }, __LINE__, "use of a moved-from Child"},
      {[&] { (void)child.pidfd(); }, __LINE__, "use of a moved-from Child"},
      {[&] { (void)pidfd.kill(); }, __LINE__, "use of a moved-from PidFd"},
      {[&] { (void)pidfd.try_wait(); }, __LINE__, "use of a moved-from PidFd"},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.call);
    EXPECT_EQ(rec.message, c.message);
    EXPECT_NE(rec.report.find("moved_from_test.cpp:" + std::to_string(c.line) + ":"), std::string::npos) << rec.report;
  }
  { hesk::process::ChildStdin closed = std::move(in_taken); }
  // The processes now belong to the moved-to owners. A successful wait shows that the panicking
  // calls neither killed the child nor collected its status, and it also reaps the child so that
  // no zombie remains.
  EXPECT_TRUE(taken.wait().unwrap().success());
  // The same check through the descriptor: the kill tried on the emptied `pidfd` must not have
  // reached this process.
  EXPECT_TRUE(pidfd_taken.wait().unwrap().success());
}

// `*` and `->` on an owner or a guard whose pointer was moved away panic at the operator's call
// site (found through the debug information) instead of following a null pointer.
TEST(MovedFrom, OwnersAndGuardsPanicWhenDereferenced) {
  struct Pair {
    int first = 1;
  };
  auto box = alloc::Box<Pair>::make();
  auto shared = hesk::thread::shared::Shared<Pair>::make();
  hesk::sync::Mutex<Pair> mutex;
  hesk::sync::RwLock<Pair> rwlock;
  hesk::sync::ReentrantLock<Pair> reentrant;
  // All three locks are held by this thread from here until their guards are moved away and
  // destroyed.
  auto mutex_guard = mutex.lock().unwrap();
  auto write_guard = rwlock.write().unwrap();
  auto reentrant_guard = reentrant.lock();
  // The local guard made here is destroyed on return and releases its lock, while the emptied
  // guard outside must not release it again.
  auto sink = [](auto& v) { auto taken = std::move(v); };
  sink(box), sink(shared), sink(mutex_guard), sink(write_guard), sink(reentrant_guard);
  // This has to follow the sink of `write_guard`: while the write lock is held, a read lock on the
  // same thread could not be granted and the test would hang.
  auto read_guard = rwlock.read().unwrap();
  sink(read_guard);

  // Storing to a volatile is an observable effect, so the compiler has to keep the assignments,
  // and with them the dereferences that compute their values.
  volatile int out = 0;
  struct Case {
    std::function<void()> call;
    int line;
    std::string message;
  };
  // As in the other tables, the operator and `__LINE__` have to share a source line. Box and
  // Shared can also be empty without ever having been moved from, as the default-constructed Box
  // in the third row shows, so one wording covers both states. The guards' messages speak of
  // moving alone.
  const Case cases[] = {
      {[&] { out = (*box).first; }, __LINE__, "use of an empty or moved-from Box"},
      {[&] { out = box->first; }, __LINE__, "use of an empty or moved-from Box"},
      {[&] { out = alloc::Box<Pair>()->first; }, __LINE__, "use of an empty or moved-from Box"},
      {[&] { out = shared->first; }, __LINE__, "use of an empty or moved-from Shared"},
      {[&] { out = int(shared.strong_count()); }, __LINE__, "use of an empty or moved-from Shared"},
      {[&] { out = mutex_guard->first; }, __LINE__, "use of a moved-from MutexGuard"},
      {[&] { out = (*write_guard).first; }, __LINE__, "use of a moved-from RwLockWriteGuard"},
      {[&] { out = read_guard->first; }, __LINE__, "use of a moved-from RwLockReadGuard"},
      {[&] { out = reentrant_guard->first; }, __LINE__, "use of a moved-from ReentrantLockGuard"},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.call);
    EXPECT_TRUE(rec.panicked) << c.message << " at " << c.line;
    EXPECT_EQ(rec.message, c.message);
    EXPECT_NE(rec.report.find("moved_from_test.cpp:" + std::to_string(c.line) + ":"), std::string::npos) << rec.report;
  }
  // The plain accessors report an empty owner as a null pointer and do not panic, so code can use
  // them to test for that state.
  EXPECT_EQ(shared.get(), nullptr);
  EXPECT_EQ(shared.get_mut(), nullptr);
  // The locks were released by the moved-to guards.
  EXPECT_TRUE(mutex.try_lock().is_ok());
  // A write lock needs the earlier writer and the reader both gone, so this one call covers both
  // guards of the RwLock.
  EXPECT_TRUE(rwlock.try_write().is_ok());
  (void)out;
}

}  // namespace
