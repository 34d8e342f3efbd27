// The kernel copy primitives (copy_file_range, sendfile, splice) and the stream copy that
// chooses among them: files, pipes, sockets, /dev/null and buffered wrappers, each pair once
// with the kernel paths and once with every kernel path switched off.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hesk/io/copy.h"
#include "unit/expect_panic.h"
#include "unit/hesk/fs_support.h"
#include "unit/hesk/io_support.h"

using fs_support::ok;
using fs_support::P;
using hesk::fs::File;
namespace kc = hesk::sys::pal::unix::kernel_copy;

namespace {

class IoCopy : public fs_support::TempDir {
 protected:
  File file_with(const std::string& name, const std::string& data) {
    File f = ok(hesk::fs::OpenOptions().read(true).write(true).create(true).truncate(true).open(P(at(name))));
    EXPECT_TRUE(f.write_all(io_support::bytes(data)).is_ok());
    EXPECT_TRUE(f.seek(hesk::io::SeekFrom::start(0)).is_ok());
    return f;
  }
  File empty_file(const std::string& name) { return file_with(name, ""); }
  std::string content(const std::string& name) { return io_support::str(ok(hesk::fs::read(P(at(name)))).as_slice()); }
};

File adopt(int fd) { return File::from_raw_fd(fd); }

// Everything from `fd` until its end, read on another thread (so that pipes and sockets
// never fill up); the descriptor is closed afterwards.
class Drain {
 public:
  explicit Drain(int fd) : thread_([this, fd] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got_.append(buf, size_t(n));
    ::close(fd);
  }) {}
  std::string take() {
    thread_.join();
    return got_;
  }

 private:
  std::string got_;
  std::thread thread_;
};

// Writes `data` into `fd` on another thread, then closes it.
std::thread feed(int fd, const std::string& data) {
  return std::thread([fd, data] {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    ::close(fd);
  });
}

struct Pipe {
  int r, w;
  Pipe() {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    r = p[0];
    w = p[1];
  }
};
struct SocketPair {
  int a, b;
  SocketPair() {
    int s[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    a = s[0];
    b = s[1];
  }
};

// Switches every kernel path off for the lifetime of the object.
class KernelCopyOff {
 public:
  KernelCopyOff() : cfr_(kc::HAS_COPY_FILE_RANGE), sendfile_(kc::HAS_SENDFILE), splice_(kc::HAS_SPLICE) {
    kc::HAS_COPY_FILE_RANGE = kc::COPY_FILE_RANGE_UNAVAILABLE;
    kc::HAS_SENDFILE = false;
    kc::HAS_SPLICE = false;
  }
  ~KernelCopyOff() {
    kc::HAS_COPY_FILE_RANGE = cfr_;
    kc::HAS_SENDFILE = sendfile_;
    kc::HAS_SPLICE = splice_;
  }

 private:
  keel::u8 cfr_;
  bool sendfile_, splice_;
};

TEST_F(IoCopy, EveryPairOfParticipantsCopiesEverythingWithAndWithoutTheKernel) {
  const std::string data = io_support::pattern(300000, 'a', 26);
  // Each case copies `data` (or what it says) and returns the count and what arrived.
  struct Case {
    const char* name;
    std::function<std::pair<keel::u64, std::string>()> run;
    std::string expected;
    long long count = -1;  // the count to expect when it is not the expected text's length
  };
  const std::string prefix = "buffered:";
  std::vector<Case> cases = {
      {"file to file",
       [&] {
         File src = file_with("src", data), dst = empty_file("dst");
         keel::u64 n = ok(hesk::io::copy(src, dst));
         return std::make_pair(n, content("dst"));
       },
       data},
      {"file to pipe",
       [&] {
         File src = file_with("src", data);
         Pipe p;
         Drain out(p.r);
         File w = adopt(p.w);
         keel::u64 n = ok(hesk::io::copy(src, w));
         { File closing = static_cast<File&&>(w); }
         return std::make_pair(n, out.take());
       },
       data},
      {"pipe to file",
       [&] {
         Pipe p;
         std::thread in = feed(p.w, data);
         File r = adopt(p.r), dst = empty_file("dst");
         keel::u64 n = ok(hesk::io::copy(r, dst));
         in.join();
         return std::make_pair(n, content("dst"));
       },
       data},
      {"pipe to pipe",
       [&] {
         Pipe a, b;
         std::thread in = feed(a.w, data);
         Drain out(b.r);
         File r = adopt(a.r), w = adopt(b.w);
         keel::u64 n = ok(hesk::io::copy(r, w));
         { File closing = static_cast<File&&>(w); }
         in.join();
         return std::make_pair(n, out.take());
       },
       data},
      {"socket to file",
       [&] {
         SocketPair s;
         std::thread in = feed(s.b, data);
         File r = adopt(s.a), dst = empty_file("dst");
         keel::u64 n = ok(hesk::io::copy(r, dst));
         in.join();
         return std::make_pair(n, content("dst"));
       },
       data},
      {"file to socket",
       [&] {
         SocketPair s;
         Drain out(s.b);
         File src = file_with("src", data);
         File w = adopt(s.a);
         keel::u64 n = ok(hesk::io::copy(src, w));
         { File closing = static_cast<File&&>(w); }
         return std::make_pair(n, out.take());
       },
       data},
      {"file to /dev/null",
       [&] {
         File src = file_with("src", data);
         File null = ok(hesk::fs::OpenOptions().write(true).open(P("/dev/null")));
         return std::make_pair(ok(hesk::io::copy(src, null)), std::string(data));
       },
       data},
      {"part-read file to file",
       [&] {
         // The copy starts at the reader's offset and writes at the writer's.
         File src = file_with("src", data), dst = file_with("dst", "head:");
         EXPECT_TRUE(src.seek(hesk::io::SeekFrom::start(100)).is_ok());
         EXPECT_TRUE(dst.seek(hesk::io::SeekFrom::end(0)).is_ok());
         keel::u64 n = ok(hesk::io::copy(src, dst));
         return std::make_pair(n, content("dst"));
       },
       "head:" + data.substr(100), (long long)(data.size() - 100)},
      {"buffered reader to file",
       [&] {
         // What the reader holds already comes first, then the rest of its file.
         hesk::io::BufReader<File> src(file_with("src", data));
         keel::u8 first[10];
         EXPECT_TRUE(src.read_exact(keel::BytesMut(first, 10)).is_ok());
         File dst = empty_file("dst");
         keel::u64 n = ok(hesk::io::copy(src, dst));
         return std::make_pair(n, content("dst"));
       },
       data.substr(10)},
      {"file to buffered writer",
       [&] {
         File src = file_with("src", data);
         keel::u64 n;
         {
           hesk::io::BufWriter<File> dst(empty_file("dst"));
           EXPECT_TRUE(dst.write_all(io_support::bytes(prefix)).is_ok());
           n = ok(hesk::io::copy(src, dst));
         }
         return std::make_pair(n + prefix.size(), content("dst"));
       },
       prefix + data},
      {"file to byte vector",
       [&] {
         File src = file_with("src", data);
         hesk::io::VecWriter v;
         keel::u64 n = ok(hesk::io::copy(src, v));
         return std::make_pair(n, io_support::str(v.as_bytes()));
       },
       data},
      {"byte span to file",
       [&] {
         hesk::io::SliceReader src(io_support::bytes(data));
         File dst = empty_file("dst");
         keel::u64 n = ok(hesk::io::copy(src, dst));
         return std::make_pair(n, content("dst"));
       },
       data},
      {"/proc file to file",
       [&] {
         // Its reported size is 0; its content is still copied.
         File src = ok(File::open(P("/proc/self/maps"))), dst = empty_file("dst");
         keel::u64 n = ok(hesk::io::copy(src, dst));
         std::string got = content("dst");
         return std::make_pair(n, std::string(n == got.size() && got.find("[stack]") != std::string::npos ? "ok" : got));
       },
       "ok", -2},
  };
  for (bool kernel : {true, false}) {
    keel::Option<KernelCopyOff> off;
    if (!kernel) off = KernelCopyOff();
    for (const Case& c : cases) {
      auto [count, got] = c.run();
      if (c.count != -2)
        EXPECT_EQ(count, c.count >= 0 ? keel::u64(c.count) : c.expected.size()) << c.name << (kernel ? "" : " (no kernel copy)");
      EXPECT_TRUE(got == c.expected) << c.name << (kernel ? "" : " (no kernel copy)") << ": " << got.size() << " bytes";
    }
  }
}

TEST_F(IoCopy, CopyFileRangeBoundsFallbacksAndErrors) {
  const std::string data = io_support::pattern(1000, 'A', 26);
  File src = file_with("src", data), dst = empty_file("dst");
  // A zero maximum is the end at once; nothing moves.
  kc::CopyResult zero = kc::copy_regular_files(src.as_raw_fd(), dst.as_raw_fd(), 0);
  EXPECT_EQ(int(zero.kind), int(kc::CopyResult::Kind::Ended));
  EXPECT_EQ(zero.written, 0u);
  EXPECT_EQ(ok(src.seek(hesk::io::SeekFrom::current(0))), 0u);

  kc::CopyResult part = kc::copy_regular_files(src.as_raw_fd(), dst.as_raw_fd(), 10);
  EXPECT_EQ(int(part.kind), int(kc::CopyResult::Kind::Ended));
  EXPECT_EQ(part.written, 10u);
  EXPECT_EQ(kc::HAS_COPY_FILE_RANGE, kc::COPY_FILE_RANGE_AVAILABLE);
  kc::CopyResult rest = kc::copy_regular_files(src.as_raw_fd(), dst.as_raw_fd(), kc::MAX_COPY);
  EXPECT_EQ(int(rest.kind), int(kc::CopyResult::Kind::Ended));
  EXPECT_EQ(rest.written, 990u);
  EXPECT_EQ(content("dst"), data);

  // A file that reports no size declines before anything is written.
  File proc = ok(File::open(P("/proc/self/status")));
  kc::CopyResult from_proc = kc::copy_regular_files(proc.as_raw_fd(), dst.as_raw_fd(), kc::MAX_COPY);
  EXPECT_EQ(int(from_proc.kind), int(kc::CopyResult::Kind::Fallback));
  EXPECT_EQ(from_proc.written, 0u);
  // A writer opened for reading only (EBADF) declines too, and the call stays available.
  File read_only = ok(File::open(P(at("dst"))));
  EXPECT_EQ(int(kc::copy_regular_files(src.as_raw_fd(), read_only.as_raw_fd(), 5).kind), int(kc::CopyResult::Kind::Fallback));
  EXPECT_EQ(kc::HAS_COPY_FILE_RANGE, kc::COPY_FILE_RANGE_AVAILABLE);
}

TEST_F(IoCopy, SendfileAndSpliceModes) {
  const std::string data = io_support::pattern(5000, 'k', 11);
  File src = file_with("src", data), dst = empty_file("dst");
  kc::CopyResult sent = kc::sendfile_splice(kc::SpliceMode::Sendfile, src.as_raw_fd(), dst.as_raw_fd(), 3000);
  EXPECT_EQ(int(sent.kind), int(kc::CopyResult::Kind::Ended));
  EXPECT_EQ(sent.written, 3000u);

  Pipe p;
  kc::CopyResult into_pipe = kc::sendfile_splice(kc::SpliceMode::Splice, src.as_raw_fd(), p.w, kc::MAX_COPY - 1);
  ::close(p.w);
  // The reader's end stops the loop.
  EXPECT_EQ(int(into_pipe.kind), int(kc::CopyResult::Kind::Ended));
  EXPECT_EQ(into_pipe.written, 2000u);
  File from_pipe = adopt(p.r);
  kc::CopyResult out_of_pipe = kc::sendfile_splice(kc::SpliceMode::Splice, from_pipe.as_raw_fd(), dst.as_raw_fd(), kc::MAX_COPY);
  EXPECT_EQ(out_of_pipe.written, 2000u);
  EXPECT_EQ(content("dst"), data);

  // What the kernel cannot do here (sendfile from a pipe, splice between two files) is
  // EINVAL: a fallback that leaves the call available.
  Pipe q;
  EXPECT_EQ(int(kc::sendfile_splice(kc::SpliceMode::Sendfile, q.r, dst.as_raw_fd(), 10).kind), int(kc::CopyResult::Kind::Fallback));
  EXPECT_EQ(int(kc::sendfile_splice(kc::SpliceMode::Splice, src.as_raw_fd(), dst.as_raw_fd(), 10).kind), int(kc::CopyResult::Kind::Fallback));
  EXPECT_TRUE(kc::HAS_SENDFILE);
  EXPECT_TRUE(kc::HAS_SPLICE);
  ::close(q.r);
  ::close(q.w);

  // Other errors come back with the count.
  File read_only = ok(File::open(P(at("dst"))));
  EXPECT_TRUE(src.seek(hesk::io::SeekFrom::start(0)).is_ok());
  kc::CopyResult bad = kc::sendfile_splice(kc::SpliceMode::Sendfile, src.as_raw_fd(), read_only.as_raw_fd(), 10);
  ASSERT_EQ(int(bad.kind), int(kc::CopyResult::Kind::Error));
  EXPECT_EQ(bad.error->raw_os_error(), keel::Option<keel::i32>(EBADF));
  EXPECT_EQ(bad.written, 0u);
}

TEST_F(IoCopy, DescriptorDescriptions) {
  File f = file_with("f", "abc");
  kc::FdMeta m = kc::fd_to_meta(f.as_raw_fd());
  EXPECT_TRUE(m.is_file());
  EXPECT_TRUE(m.is_sized_file());
  EXPECT_EQ(m.metadata()->size(), 3u);
  Pipe p;
  EXPECT_TRUE(kc::fd_to_meta(p.r).is_fifo());
  ::close(p.r);
  // A descriptor that is gone describes nothing (the kernel is then left out of the copy).
  EXPECT_TRUE(kc::fd_to_meta(p.r).is_none_obtained());
  ::close(p.w);
  HESK_EXPECT_PANIC((void)kc::fd_to_meta(-1), "assertion `left != right` failed\n  left: -1\n right: -1");
}

}  // namespace
