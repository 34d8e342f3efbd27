// Descriptors: FileDesc's calls on pipes and files, ownership, duplication and Debug forms.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "hesk/os/fd/owned.h"
#include "hesk/sys/pal/unix/fd.h"
#include "io_support.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

using hesk::io::ErrorKind;
using hesk::io::IoSlice;
using hesk::io::IoSliceMut;
using hesk::os::fd::BorrowedFd;
using hesk::os::fd::OwnedFd;
using hesk::sys::pal::unix::fd::FileDesc;
using io_support::bytes;
using io_support::str;

namespace {

// Checks descriptor wrappers against real kernel objects: pipes for end of stream, blocking and
// unseekable errors, an unlinked temporary file for offsets, and duplicates of standard input for
// ownership. Raw numbers are handed to owning values, and results are compared with direct fcntl
// and lseek calls. Closing is done by moving an owner into an inner scope, so the descriptor goes
// at the closing brace. The order of statements therefore decides which ends are still open when a
// read or a check runs.
struct Pipe {
  FileDesc rd, wr;
};
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return Pipe{FileDesc::from_raw_fd(fds[0]), FileDesc::from_raw_fd(fds[1])};
}

// The name is removed while the descriptor is open, so the file lives until its FileDesc closes
// and nothing is left in /tmp. mkstemp rewrites the XXXXXX in place, hence the writable array.
FileDesc temp_file() {
  char name[] = "/tmp/hesk_fd_testXXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::unlink(name);
  return FileDesc::from_raw_fd(fd);
}

// Ask right after the close: a later open may reuse the same number and make it look open again.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
// Meaningful only for an open descriptor, because the -1 of a failed fcntl has the flag's bit set
// too.
bool has_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(FileDesc, ReadWriteAndEndOfStream) {
  Pipe p = make_pipe();
  auto w = p.wr.write(bytes("hello"));
  ASSERT_TRUE(w.is_ok());
  EXPECT_EQ(w.value(), 5u);
  keel::u8 buf[16];
  auto r = p.rd.read(keel::BytesMut(buf, sizeof buf));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(str(keel::Bytes(buf, r.value())), "hello");
  { FileDesc closing = std::move(p.wr); }
  // The five bytes are consumed and the only write end is closed, so the read returns 0 instead of
  // blocking.
  auto eof = p.rd.read(keel::BytesMut(buf, sizeof buf));
  ASSERT_TRUE(eof.is_ok());
  EXPECT_EQ(eof.value(), 0u);
}

TEST(FileDesc, VectoredCalls) {
  Pipe p = make_pipe();
  // The empty slice in the middle must neither end the write nor add to the count: 2 + 0 + 3 = 5.
  IoSlice out[3] = {IoSlice(bytes("ab")), IoSlice(bytes("")), IoSlice(bytes("cde"))};
  auto w = p.wr.write_vectored(keel::Slice<const IoSlice>(out, 3));
  ASSERT_TRUE(w.is_ok());
  EXPECT_EQ(w.value(), 5u);
  keel::u8 a[1], b[10];
  // The one-byte buffer takes "a" and the rest spills into the second, which is filled only to 4
  // of its 10 bytes.
  IoSliceMut in[2] = {IoSliceMut(keel::BytesMut(a, 1)), IoSliceMut(keel::BytesMut(b, 10))};
  auto r = p.rd.read_vectored(keel::Slice<IoSliceMut>(in, 2));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), 5u);
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(str(keel::Bytes(b, 4)), "bcde");
}

TEST(FileDesc, PositionedCallsLeaveTheOffsetAlone) {
  FileDesc f = temp_file();
  // The content goes from "0123456789" to "0123AB6789" and then "0123AB67xy", so 4 bytes at 3 give
  // "3AB6" and 4 bytes at 6 give "67xy".
  ASSERT_TRUE(f.write(bytes("0123456789")).is_ok());
  ASSERT_TRUE(f.write_at(bytes("AB"), 4).is_ok());
  IoSlice parts[2] = {IoSlice(bytes("x")), IoSlice(bytes("y"))};
  ASSERT_TRUE(f.write_vectored_at(keel::Slice<const IoSlice>(parts, 2), 8).is_ok());
  keel::u8 buf[4];
  auto r = f.read_at(keel::BytesMut(buf, 4), 3);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(str(keel::Bytes(buf, r.value())), "3AB6");
  keel::u8 v1[2], v2[2];
  IoSliceMut in[2] = {IoSliceMut(keel::BytesMut(v1, 2)), IoSliceMut(keel::BytesMut(v2, 2))};
  auto rv = f.read_vectored_at(keel::Slice<IoSliceMut>(in, 2), 6);
  ASSERT_TRUE(rv.is_ok());
  EXPECT_EQ(rv.value(), 4u);
  EXPECT_EQ(str(keel::Bytes(v1, 2)) + str(keel::Bytes(v2, 2)), "67xy");
  // The first write left the offset at 10, and the four positioned calls after it must not have
  // moved it.
  EXPECT_EQ(::lseek(f.as_raw_fd(), 0, SEEK_CUR), 10);
}

TEST(FileDesc, ErrorsCarryErrno) {
  Pipe p = make_pipe();
  keel::u8 buf[4];
  struct Case { hesk::io::Result<keel::usize> r; int code; ErrorKind kind; };
  // Building the array performs the calls. Using the wrong end of a pipe gives EBADF, and a
  // position on a pipe gives ESPIPE.
  Case cases[] = {
      {p.wr.read(keel::BytesMut(buf, 4)), EBADF, ErrorKind::Uncategorized},
      {p.rd.write(bytes("x")), EBADF, ErrorKind::Uncategorized},
      {p.rd.read_at(keel::BytesMut(buf, 4), 0), ESPIPE, ErrorKind::NotSeekable},
      {p.wr.write_at(bytes("x"), 0), ESPIPE, ErrorKind::NotSeekable},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.r.is_err());
    EXPECT_EQ(*c.r.error().raw_os_error(), c.code);
    EXPECT_EQ(c.r.error().kind(), c.kind);
  }
  ASSERT_TRUE(p.rd.set_nonblocking(true).is_ok());
  // The pipe is empty but its write end is still open, so this is WouldBlock and not end of
  // stream.
  auto wb = p.rd.read(keel::BytesMut(buf, 4));
  ASSERT_TRUE(wb.is_err());
  EXPECT_EQ(wb.error().kind(), ErrorKind::WouldBlock);
  ASSERT_TRUE(p.rd.set_nonblocking(false).is_ok());
  EXPECT_EQ(::fcntl(p.rd.as_raw_fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(FileDesc, ReadToEndAndReadBuf) {
  Pipe p = make_pipe();
  // More than a Linux pipe holds by default (64 KiB), so the write needs its own thread while this
  // one drains the pipe.
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  std::thread writer([&] {
    ASSERT_TRUE(p.wr.write_all(bytes(data)).is_ok());
    // Closes the write end when the thread function returns; without it read_to_end would wait
    // forever.
    FileDesc done = std::move(p.wr);
  });
  alloc::Vec<keel::u8> v;
  v.extend_from_slice(bytes("pre"));
  auto r = p.rd.read_to_end(v);
  writer.join();
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), data.size());
  EXPECT_EQ(str(v.as_slice()), "pre" + data);

  Pipe q = make_pipe();
  ASSERT_TRUE(q.wr.write(bytes("abc")).is_ok());
  keel::u8 store[8];
  auto bb = keel::io::BorrowedBuf::uninit(store, 8);
  ASSERT_TRUE(q.rd.read_buf(bb.unfilled()).is_ok());
  EXPECT_EQ(str(bb.filled()), "abc");
  // Only the bytes actually read count as initialized, not the whole store of 8.
  EXPECT_EQ(bb.init_len(), 3u);
}

TEST(FileDesc, CloexecDuplicateAndOwnership) {
  // dup clears close-on-exec on the copy, which gives set_cloexec a flag to change.
  int raw = ::dup(0);
  ASSERT_GE(raw, 0);
  ASSERT_FALSE(has_cloexec(raw));
  FileDesc f = FileDesc::from_raw_fd(raw);
  ASSERT_TRUE(f.set_cloexec().is_ok());
  EXPECT_TRUE(has_cloexec(raw));
  ASSERT_TRUE(f.set_cloexec().is_ok());

  // This value owns descriptor 0 for a moment. into_raw_fd gives it up before an assertion can
  // leave the test and close standard input.
  FileDesc zero = FileDesc::from_raw_fd(0);
  auto d = zero.duplicate();
  int zero_raw = std::move(zero).into_raw_fd();  // keep descriptor 0 open
  EXPECT_EQ(zero_raw, 0);
  ASSERT_TRUE(d.is_ok());
  int copy = d.value().as_raw_fd();
  // Numbers 0 to 2 are kept for the standard streams, even when one of them is free.
  EXPECT_GE(copy, 3);
  EXPECT_TRUE(has_cloexec(copy));

  auto owned = BorrowedFd::borrow_raw(raw).try_clone_to_owned();
  ASSERT_TRUE(owned.is_ok());
  int clone = owned.value().as_raw_fd();
  EXPECT_NE(clone, raw);
  EXPECT_TRUE(has_cloexec(clone));
  { OwnedFd gone = std::move(owned.value()); }
  EXPECT_FALSE(is_open(clone));
  { FileDesc gone = std::move(f); }
  EXPECT_FALSE(is_open(raw));

  // An owner whose descriptor was closed elsewhere is destroyed silently.
  int other = ::dup(0);
  OwnedFd stale = OwnedFd::from_raw_fd(other);
  ::close(other);
}

TEST(FileDesc, DebugForms) {
  OwnedFd o = OwnedFd::from_raw_fd(::dup(0));
  std::string n = std::to_string(o.as_raw_fd());
  EXPECT_EQ(hesk_test::debug(o), "OwnedFd { fd: " + n + " }");
  EXPECT_EQ(hesk_test::debug(o.as_fd()), "BorrowedFd { fd: " + n + " }");
  FileDesc f(std::move(o));
  EXPECT_EQ(hesk_test::debug(f), "FileDesc(OwnedFd { fd: " + n + " })");
  EXPECT_EQ(hesk_test::debug_alt(f),
            "FileDesc(\n    OwnedFd {\n        fd: " + n + ",\n    },\n)");
}

TEST(FileDescDeathTest, MinusOneIsRejected) {
  // -1 and u32::MAX cast to RawFd are the same value, so the first message names the same number
  // as the other two.
  HESK_EXPECT_PANIC((void)BorrowedFd::borrow_raw(-1), "assertion failed: fd != u32::MAX as RawFd");
  HESK_EXPECT_PANIC((void)OwnedFd::from_raw_fd(-1), "assertion `left != right` failed\n  left: -1\n right: -1");
  HESK_EXPECT_PANIC((void)FileDesc::from_raw_fd(-1), "assertion `left != right` failed");
}

}  // namespace
