// A tour of hesk: start-up, arguments, printing, errors, text, numbers, files, time, panics,
// backtraces and threads.
#include <unistd.h>

#include "alloc/fmt.h"
#include "alloc/str/case.h"
#include "alloc/string.h"
#include "hesk/backtrace.h"
#include "hesk/env.h"
#include "hesk/fs.h"
#include "hesk/io/error.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/net.h"
#include "hesk/os/unix/net.h"
#include "hesk/panic.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/path.h"
#include "hesk/thread/mod.h"
#include "hesk/time.h"
#include "keel/num/parse.h"
#include "keel/panicking.h"

namespace {

void arguments() {
  auto args = hesk::sys::pal::unix::args::args();
  hesk::print<"arguments:">();
  for (const auto& a : args.remaining()) hesk::print<" {}">(a.as_os_str().display());
  hesk::println<"">();
  hesk::println<"{} arguments, the first {:?}">(args.len(), args.remaining()[0].as_os_str());
}

void formatting() {
  hesk::println<"integers: {} {:+} {:#x} {:#b} {:08.3}">(42, 7, 255u, 5u, -3);
  hesk::println<"padding: [{:<8}] [{:^8}] [{:>8}] [{:*^9}]">("left", "mid", "right", "star");
  hesk::println<"floats: {} {:.3} {:e} {:?}">(0.1 + 0.2, 3.14159, 1234.5, 1e21);
  hesk::println<"debug text: {:?} {:?}">(keel::Str("tab\there \"quoted\""), U'\'');
  hesk::println<"an OS error: {}">(hesk::io::Error::from_raw_os_error(2));
  hesk::println<"its debug form: {:?}">(hesk::io::Error::from_raw_os_error(2));
}

void text_and_numbers() {
  keel::Str greek = "Ὀδυσσεύς and ΣΊΣΥΦΟΣ";
  hesk::println<"upper: {}  lower: {}">(alloc::str::to_uppercase(greek), alloc::str::to_lowercase(greek));
  auto n = keel::num::parse<keel::i32>("-1234");
  auto bad = keel::num::parse<keel::u8>("300");
  auto x = keel::num::parse<double>("2.5e-3");
  hesk::println<"parsed: {:?} {:?} {:?}">(n, bad, x);
}

void files_and_environment() {
  hesk::path::PathBuf dir = hesk::env::temp_dir();
  hesk::path::PathBuf file = dir.as_path().join(hesk::path::Path(keel::Str("hesk-demo.txt")));
  if (hesk::fs::write(file.as_path(), keel::Str("written by the demo\n").as_bytes()).is_ok()) {
    auto text = hesk::fs::read_to_string(file.as_path());
    if (text.is_ok()) hesk::print<"{} holds: {}">(file.display(), text.value());
    hesk::println<"its extension: {:?}">(file.extension());
    alloc::Vec<keel::u8> c_path = alloc::Vec<keel::u8>::from_slice(file.as_path().as_bytes());
    c_path.push(0);
    ::unlink(reinterpret_cast<const char*>(c_path.data()));  // removing files is not built yet
  }
  auto missing = hesk::fs::read_to_string(hesk::path::Path(keel::Str("/no/such/file")));
  if (missing.is_err()) hesk::println<"reading a missing file: {}">(missing.error());
  hesk::println<"HOME is {:?}">(hesk::env::var(keel::Str("HOME")));
}

void time_panics_and_backtraces() {
  hesk::time::Instant start = hesk::time::Instant::now();
  hesk::thread::sleep(keel::time::Duration(0, 2'000'000));
  hesk::println<"slept for at least {:?}">(keel::time::Duration(0, 2'000'000));
  hesk::println<"elapsed is at least that: {}">(start.elapsed() >= keel::time::Duration(0, 2'000'000));

  auto caught = hesk::panic::catch_unwind([] {
    hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {});  // a silent hook for this one
    hesk::panic::panic<"caught at a boundary: {}">(42);
  });
  (void)hesk::panic::take_hook();
  if (caught.is_err()) hesk::println<"catch_unwind returned the payload {:?}">(hesk::panic::payload_as_str(caught.error()));

  hesk::backtrace::Backtrace bt = hesk::backtrace::Backtrace::force_capture();
  hesk::println<"a captured backtrace ({} frames), first lines:">(bt.frames().len);
  alloc::String shown = alloc::format<"{}">(bt);
  keel::Str all = shown.as_str();
  keel::usize lines = 0, end = 0;
  while (end < all.len && lines < 3) if (all[end++] == '\n') ++lines;
  hesk::print<"{}">(all.to(end));
}

// Threads: named workers with results, a panicking thread joined as a value, and a scope
// whose threads borrow the caller's data.
void threads() {
  namespace ht = hesk::thread;
  hesk::println<"main thread: {:?}">(ht::current());

  keel::u64 sums[3] = {};
  for (keel::u64 i = 0; i < 3; ++i) {
    alloc::String name = alloc::String::from("worker-");
    name.push(keel::u32('0' + i));
    auto h = ht::Builder().name(std::move(name)).spawn([i] {
      keel::u64 sum = 0;
      for (keel::u64 k = 0; k <= 1000 * (i + 1); ++k) sum += k;
      return sum;
    });
    if (h.is_err()) return;
    keel::Str who = *h.value().thread().name();
    auto r = std::move(h.value()).join();
    sums[i] = r.is_ok() ? r.value() : 0;
    hesk::println<"{} summed to {}">(who, sums[i]);
  }

  // The panic report of the doomed thread goes to standard error; its payload comes back here.
  auto failed = ht::Builder().name("doomed").spawn([] { keel::panicking::panic("this thread gives up"); });
  if (failed.is_ok()) {
    auto r = std::move(failed.value()).join();
    if (r.is_err()) hesk::println<"joined a panicked thread: {:?}">(hesk::panic::payload_as_str(r.error()));
  }

  keel::u64 total = ht::scope([&](const ht::scoped::Scope& s) {
    auto a = s.spawn([&] { return sums[0] + sums[1]; });
    auto b = s.spawn([&] { return sums[2]; });
    auto ra = std::move(a).join();
    auto rb = std::move(b).join();
    return (ra.is_ok() ? ra.value() : 0) + (rb.is_ok() ? rb.value() : 0);
  });
  hesk::println<"scope total: {}">(total);
}

// Networking: a TCP echo over loopback served by a second thread, and one datagram over a
// pair of Unix-domain sockets.
void networking() {
  namespace net = hesk::net;
  auto listener = net::TcpListener::bind("127.0.0.1", 0);
  if (listener.is_err()) {
    hesk::println<"tcp: {}">(listener.error());
    return;
  }
  net::SocketAddr at = listener.value().local_addr().unwrap();
  auto server = hesk::thread::spawn([&] {
    auto conn = listener.value().accept();
    if (conn.is_err()) return;
    keel::u8 buf[64];
    auto n = conn.value().stream.read(keel::BytesMut(buf, sizeof buf));
    if (n.is_ok()) (void)conn.value().stream.write_all(keel::Bytes(buf, n.value()));
  });
  auto client = net::TcpStream::connect(at);
  if (client.is_ok()) {
    keel::Str msg = "echo over TCP";
    keel::u8 back[64];
    if (client.value().write_all(msg.as_bytes()).is_ok() &&
        client.value().read_exact(keel::BytesMut(back, msg.len)).is_ok())
      hesk::println<"tcp: {:?} came back from a loopback port">(keel::Str(reinterpret_cast<const char*>(back), msg.len));
  }
  (void)std::move(server).join();
  hesk::println<"ipv6 canonical form: {}">(net::Ipv6Addr::from_str("2001:DB8:0:0:1:0:0:1").unwrap());

  namespace un = hesk::os::unix::net;
  auto pair = un::UnixDatagram::pair();
  if (pair.is_err()) return;
  (void)pair.value().first.send(keel::Str("one datagram").as_bytes());
  keel::u8 got[32];
  auto r = pair.value().second.recv(keel::BytesMut(got, sizeof got));
  if (r.is_ok()) hesk::println<"unix datagram: {:?}">(keel::Str(reinterpret_cast<const char*>(got), r.value()));
}

int demo() {
  hesk::println<"hesk demo">();
  arguments();
  formatting();
  text_and_numbers();
  files_and_environment();
  time_panics_and_backtraces();
  threads();
  networking();
  return 0;
}

}  // namespace

HESK_MAIN(demo)
