// Networking: TCP loopback throughput with 64 KiB writes (hesk streams against a plain C
// send/recv loop), IPv6 text forms (hesk parse and print against inet_pton/inet_ntop) and
// IPv4 parsing against inet_pton.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hesk/net.h"
#include "keel/fmt/format.h"

namespace {

constexpr size_t CHUNK = 64 << 10;
// A whole multiple of CHUNK: both send loops advance by CHUNK, so an iteration is exactly 64
// writes and the byte count reported from this constant matches what was sent.
constexpr size_t PER_ITERATION = 64 * CHUNK;  // 4 MiB

// A connected loopback pair whose far end drains everything on a thread (hesk reads or C
// recv calls, as the side under test).
struct Link {
  // Owned by the Link, whose destructor closes it. A benchmark that wraps it in a stream has to
  // give it back first.
  int send_fd = -1;
  std::thread drain;

  explicit Link(bool hesk_side) {
    // Port 0 lets the kernel pick a free port, which local_addr then reports for the connect.
    // Connecting before accepting works on one thread because the kernel finishes the handshake
    // from the listen queue.
    auto l = hesk::net::TcpListener::bind(hesk::net::SocketAddrV4(hesk::net::Ipv4Addr::LOCALHOST, 0)).unwrap();
    auto at = l.local_addr().unwrap();
    auto c = hesk::net::TcpStream::connect(at).unwrap();
    auto a = l.accept().unwrap();
    send_fd = std::move(c).into_raw_fd();
    int recv_fd = std::move(a.stream).into_raw_fd();
    // The descriptor is captured by value, as the thread outlives the constructor's locals.
    drain = std::thread([recv_fd, hesk_side] {
      std::vector<keel::u8> buf(CHUNK);
      if (hesk_side) {
        hesk::net::TcpStream s = hesk::net::TcpStream::from_raw_fd(recv_fd);
        for (;;) {
          auto n = s.read(keel::BytesMut(buf.data(), buf.size()));
          // A count of 0 is end of stream, which arrives once the destructor shuts down the
          // sending side.
          if (n.is_err() || n.value() == 0) break;
        }
      } else {
        for (;;) {
          ssize_t n = recv(recv_fd, buf.data(), buf.size(), 0);
          if (n <= 0) break;
        }
        close(recv_fd);
      }
    });
  }
  ~Link() {
    // The order matters: the shutdown ends the drain's read loop, and without it the join would
    // wait forever. The descriptor is closed only after the thread is done.
    shutdown(send_fd, SHUT_WR);
    drain.join();
    close(send_fd);
  }
};

void hesk_tcp(benchmark::State& st) {
  Link link(true);
  hesk::net::TcpStream s = hesk::net::TcpStream::from_raw_fd(link.send_fd);
  std::vector<keel::u8> chunk(CHUNK, 'x');
  for (auto _ : st) {
    for (size_t sent = 0; sent < PER_ITERATION; sent += CHUNK)
      if (s.write_all(keel::Bytes(chunk.data(), chunk.size())).is_err()) st.SkipWithError("write failed");
  }
  // Takes the descriptor back out of the stream before either object is destroyed, because the
  // Link's destructor still has to shut it down and close it.
  link.send_fd = std::move(s).into_raw_fd();
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(PER_ITERATION));
}

void c_tcp(benchmark::State& st) {
  Link link(false);
  std::vector<char> chunk(CHUNK, 'x');
  for (auto _ : st) {
    for (size_t sent = 0; sent < PER_ITERATION;) {
      size_t off = 0;
      while (off < CHUNK) {
        // send may accept less than it was offered, so the rest is offered again: after 40000 of
        // 65536 bytes, the next call starts at offset 40000 and asks for 25536. MSG_NOSIGNAL turns
        // a broken connection into an error return instead of a SIGPIPE that would end the
        // process.
        ssize_t n = send(link.send_fd, chunk.data() + off, CHUNK - off, MSG_NOSIGNAL);
        if (n < 0) {
          st.SkipWithError("send failed");
          return;
        }
        off += size_t(n);
      }
      sent += CHUNK;
    }
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(PER_ITERATION));
}

// Random addresses with zero runs, as the C library prints them.
const std::vector<std::string>& texts() {
  // Built on the first call and shared afterwards. The fixed seed gives every run the same 256
  // addresses, so the parsers and printers are compared on equal input.
  static std::vector<std::string> t = [] {
    std::vector<std::string> v;
    // The xorshift state must not be zero, since shifts and xors would keep it zero.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 256; ++i) {
      uint8_t o[16];
      for (int k = 0; k < 8; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The low two bits zero the segment about one time in four, which yields the runs that
        // print as "::". Otherwise bits 20 to 35 become its value.
        uint16_t seg = (x & 3) == 0 ? 0 : uint16_t(x >> 20);
        // High byte first, the network order inet_ntop expects: 0x1a2b is stored as 0x1a, 0x2b.
        o[2 * k] = uint8_t(seg >> 8);
        o[2 * k + 1] = uint8_t(seg);
      }
      char buf[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, o, buf, sizeof buf);
      v.push_back(buf);
    }
    return v;
  }();
  return t;
}

void hesk_parse(benchmark::State& st) {
  const auto& t = texts();
  for (auto _ : st)
    for (const std::string& s : t) {
      auto r = hesk::net::Ipv6Addr::from_str(std::string_view(s));
      benchmark::DoNotOptimize(r);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(t.size()));
}

void c_parse(benchmark::State& st) {
  const auto& t = texts();
  for (auto _ : st)
    for (const std::string& s : t) {
      in6_addr a;
      benchmark::DoNotOptimize(inet_pton(AF_INET6, s.c_str(), &a));
      benchmark::DoNotOptimize(a);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(t.size()));
}

// A fixed-buffer sink, as inet_ntop writes into a caller's array.
struct CharBuf {
  char buf[64];
  size_t len = 0;
  keel::fmt::Result write_str(keel::Str s) {
    memcpy(buf + len, s.ptr, s.len);
    len += s.len;
    return keel::fmt::OK;
  }
};

// Both print benchmarks call this before their timed loops, so parsing is not part of the measured
// time.
std::vector<hesk::net::Ipv6Addr> parsed() {
  std::vector<hesk::net::Ipv6Addr> v;
  for (const std::string& s : texts()) v.push_back(hesk::net::Ipv6Addr::from_str(std::string_view(s)).unwrap());
  return v;
}

void hesk_print(benchmark::State& st) {
  const auto addrs = parsed();
  for (auto _ : st)
    for (const auto& a : addrs) {
      // A new buffer for each address, because len only grows.
      CharBuf out;
      keel::fmt::Sink sink = keel::fmt::as_sink(out);
      keel::fmt::Formatter f(sink.self, sink.vtable);
      benchmark::DoNotOptimize(a.fmt_display(f));
      benchmark::DoNotOptimize(out.buf);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(addrs.size()));
}

void c_print(benchmark::State& st) {
  const auto addrs = parsed();
  for (auto _ : st)
    for (const auto& a : addrs) {
      char buf[INET6_ADDRSTRLEN];
      benchmark::DoNotOptimize(inet_ntop(AF_INET6, a.octets(), buf, sizeof buf));
      benchmark::DoNotOptimize(buf);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(addrs.size()));
}

// Random dotted quads: octets of one, two and three digits mixed, as inet_ntop prints them.
const std::vector<std::string>& quads() {
  static std::vector<std::string> t = [] {
    std::vector<std::string> v;
    uint64_t x = 0x2545f4914f6cdd1dull;
    for (int i = 0; i < 256; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      uint8_t o[4];
      for (int k = 0; k < 4; ++k) {
        // Each octet comes from its own 16-bit slice of x, so one generator step fills all four.
        // The slice's high byte is kept: 0x07c8 gives 7.
        const unsigned r = unsigned(x >> (16 * k)) & 0xffff;
        o[k] = uint8_t(r >> 8);
      }
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, o, buf, sizeof buf);
      v.push_back(buf);
    }
    return v;
  }();
  return t;
}

void hesk_parse4(benchmark::State& st) {
  const auto& t = quads();
  for (auto _ : st)
    for (const std::string& s : t) {
      auto r = hesk::net::Ipv4Addr::from_str(std::string_view(s));
      benchmark::DoNotOptimize(r);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(t.size()));
}

void c_parse4(benchmark::State& st) {
  const auto& t = quads();
  for (auto _ : st)
    for (const std::string& s : t) {
      in_addr a;
      benchmark::DoNotOptimize(inet_pton(AF_INET, s.c_str(), &a));
      benchmark::DoNotOptimize(a);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(t.size()));
}

// Wall time is used because the transfer is shared with the drain thread and the sender may block,
// neither of which the main thread's CPU time shows.
BENCHMARK(hesk_tcp)->Name("hesk/tcp_loopback_64KiB_writes")->UseRealTime()->MinTime(1.0);
BENCHMARK(c_tcp)->Name("c/tcp_loopback_64KiB_writes")->UseRealTime()->MinTime(1.0);
BENCHMARK(hesk_parse)->Name("hesk/ipv6_parse");
BENCHMARK(c_parse)->Name("inet_pton/ipv6_parse");
BENCHMARK(hesk_parse4)->Name("hesk/ipv4_parse");
BENCHMARK(c_parse4)->Name("inet_pton/ipv4_parse");
BENCHMARK(hesk_print)->Name("hesk/ipv6_print");
BENCHMARK(c_print)->Name("inet_ntop/ipv6_print");

}  // namespace
