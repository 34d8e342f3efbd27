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
#include "hesk/process.h"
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
  // The sum 0.1 + 0.2 is the double nearest 0.30000000000000004 and not 0.3, so the first field
  // shows how many digits the default form keeps.
  hesk::println<"floats: {} {:.3} {:e} {:?}">(0.1 + 0.2, 3.14159, 1234.5, 1e21);
  hesk::println<"debug text: {:?} {:?}">(keel::Str("tab\there \"quoted\""), U'\'');
  // Errno 2 is ENOENT on Linux, so an error can be printed here without first making a call fail.
  hesk::println<"an OS error: {}">(hesk::io::Error::from_raw_os_error(2));
  hesk::println<"its debug form: {:?}">(hesk::io::Error::from_raw_os_error(2));
}

void text_and_numbers() {
  // Sigma makes this text a useful test: σ and word-final ς both have the capital Σ, while in
  // lower case Σ becomes ς at the end of a word, so ΣΊΣΥΦΟΣ should give σίσυφος.
  keel::Str greek = "Ὀδυσσεύς and ΣΊΣΥΦΟΣ";
  hesk::println<"upper: {}  lower: {}">(alloc::str::to_uppercase(greek), alloc::str::to_lowercase(greek));
  auto n = keel::num::parse<keel::i32>("-1234");
  // 300 is above 255, the largest u8, so this result holds an error. All three results are printed
  // whole with {:?}, so none has to be unwrapped.
  auto bad = keel::num::parse<keel::u8>("300");
  auto x = keel::num::parse<double>("2.5e-3");
  hesk::println<"parsed: {:?} {:?} {:?}">(n, bad, x);
}

void files_and_environment() {
  hesk::path::PathBuf dir = hesk::env::temp_dir();
  hesk::path::PathBuf file = dir.as_path().join(hesk::path::Path(keel::Str("hesk-demo.txt")));
  // The steps inside depend on the file existing. A failed read only skips its own line, and the
  // file is still removed.
  if (hesk::fs::write(file.as_path(), keel::Str("written by the demo\n").as_bytes()).is_ok()) {
    auto text = hesk::fs::read_to_string(file.as_path());
    if (text.is_ok()) hesk::print<"{} holds: {}">(file.display(), text.value());
    hesk::println<"its extension: {:?}">(file.extension());
    if (hesk::fs::remove_file(file.as_path()).is_ok()) hesk::println<"removed it again">();
  }
  auto missing = hesk::fs::read_to_string(hesk::path::Path(keel::Str("/no/such/file")));
  if (missing.is_err()) hesk::println<"reading a missing file: {}">(missing.error());
  hesk::println<"HOME is {:?}">(hesk::env::var(keel::Str("HOME")));
}

void time_panics_and_backtraces() {
  hesk::time::Instant start = hesk::time::Instant::now();
  // The duration is 0 seconds and 2,000,000 nanoseconds, that is 2 ms. The clock was read before
  // the sleep, so the elapsed time covers all of it.
  hesk::thread::sleep(keel::time::Duration(0, 2'000'000));
  hesk::println<"slept for at least {:?}">(keel::time::Duration(0, 2'000'000));
  hesk::println<"elapsed is at least that: {}">(start.elapsed() >= keel::time::Duration(0, 2'000'000));

  // The closure leaves by panicking, so it can't put the old hook back itself. That happens after
  // catch_unwind returns, and it must happen before threads() runs, or the report of the doomed
  // thread there would be swallowed by the silent hook.
  auto caught = hesk::panic::catch_unwind([] {
    hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {});  // a silent hook for this one
    hesk::panic::panic<"caught at a boundary: {}">(42);
  });
  (void)hesk::panic::take_hook();
  if (caught.is_err()) hesk::println<"catch_unwind returned the payload {:?}">(hesk::panic::payload_as_str(caught.error()));

  hesk::backtrace::Backtrace bt = hesk::backtrace::Backtrace::force_capture();
  hesk::println<"a captured backtrace ({} frames), first lines:">(bt.frames().len);
  alloc::String shown = alloc::format<"{}">(bt);
  // A view into the formatted text, so the string it comes from has to stay alive until the print
  // below.
  keel::Str all = shown.as_str();
  // The scan leaves end just past the third line feed, or at the end of a shorter text. The slice
  // thus carries its own line feed, which is why it goes out with print.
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
  // Each worker is joined before the next one starts, so they run one after another and only this
  // thread writes to sums.
  for (keel::u64 i = 0; i < 3; ++i) {
    alloc::String name = alloc::String::from("worker-");
    // One digit is enough for the indices 0 to 2; from 10 on this would yield a character that is
    // no digit.
    name.push(keel::u32('0' + i));
    // The index is captured by value, so the thread doesn't depend on the loop variable.
    auto h = ht::Builder().name(std::move(name)).spawn([i] {
      keel::u64 sum = 0;
      // The bound is inclusive: the workers return 500500, 2001000 and 4501500.
      for (keel::u64 k = 0; k <= 1000 * (i + 1); ++k) sum += k;
      return sum;
    });
    // Failing to start a thread is reported here, apart from a panic inside it, which only join()
    // reveals.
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

  // These threads read sums by reference, which holds because the scope ends before sums does. The
  // parts are 2501500 and 4501500, so the total is 7003000; a part that panicked would count as 0.
  keel::u64 total = ht::scope([&](const ht::scoped::Scope& s) {
    auto a = s.spawn([&] { return sums[0] + sums[1]; });
    auto b = s.spawn([&] { return sums[2]; });
    auto ra = std::move(a).join();
    auto rb = std::move(b).join();
    return (ra.is_ok() ? ra.value() : 0) + (rb.is_ok() ? rb.value() : 0);
  });
  hesk::println<"scope total: {}">(total);
}

// Directories: a small tree in the temporary directory, listed, copied file by file and
// removed again.
void directories() {
  namespace fs = hesk::fs;
  using hesk::path::Path;
  using hesk::path::PathBuf;
  // Both names are fixed, so remains of an interrupted run are cleared first; a leftover link, for
  // one, would make the new symlink fail. The results are ignored because normally there is
  // nothing to remove.
  PathBuf root = hesk::env::temp_dir().as_path().join(Path(keel::Str("hesk-demo-tree")));
  PathBuf copy = hesk::env::temp_dir().as_path().join(Path(keel::Str("hesk-demo-copy")));
  (void)fs::remove_dir_all(root.as_path());
  (void)fs::remove_dir_all(copy.as_path());
  if (fs::create_dir_all(root.as_path().join(Path(keel::Str("notes/old")))).is_err()) return;
  (void)fs::write(root.as_path().join(Path(keel::Str("readme.txt"))).as_path(), keel::Str("top\n").as_bytes());
  (void)fs::write(root.as_path().join(Path(keel::Str("notes/today.txt"))).as_path(), keel::Str("today\n").as_bytes());
  (void)fs::write(root.as_path().join(Path(keel::Str("notes/old/then.txt"))).as_path(), keel::Str("then\n").as_bytes());
  (void)fs::symlink(Path(keel::Str("notes/today.txt")), root.as_path().join(Path(keel::Str("latest"))).as_path());

  // Depth first: each directory is listed, its files copied and its subdirectories visited.
  struct Walk {
    // Returns the bytes of the regular files copied below this directory. Whatever can't be listed
    // or copied is skipped and adds nothing. The target must lie outside the source: it is created
    // before the source is listed, so it would otherwise be copied into itself.
    static keel::u64 copy_tree(Path from, Path to, keel::usize depth) {
      keel::u64 bytes = 0;
      if (fs::create_dir_all(to).is_err()) return bytes;
      auto listing = fs::read_dir(from);
      if (listing.is_err()) return bytes;
      for (auto& entry : listing.value()) {
        if (entry.is_err()) continue;
        const fs::DirEntry& e = entry.value();
        auto type = e.file_type();
        if (type.is_err()) continue;
        PathBuf target = to.join(Path(e.file_name_ref()));
        const char* kind = type.value().is_dir() ? "dir " : type.value().is_symlink() ? "link" : "file";
        // The indent is a slice of a blank literal, which must be at least depth * 2 long. The
        // deepest listing here has depth 2 and takes 4 blanks.
        hesk::println<"  {}{} {}">(keel::Str("            ").to(depth * 2), kind, e.file_name_ref().display());
        if (type.value().is_dir()) {
          bytes += copy_tree(e.path().as_path(), target.as_path(), depth + 1);
        } else if (type.value().is_symlink()) {
          // The link is recreated with the same target text and not followed. Its target is
          // relative, so the new link leads to the file inside the copy.
          auto link = fs::read_link(e.path().as_path());
          if (link.is_ok()) (void)fs::symlink(link.value().as_path(), target.as_path());
        } else {
          auto n = fs::copy(e.path().as_path(), target.as_path());
          if (n.is_ok()) bytes += n.value();
        }
      }
      return bytes;
    }
  };
  hesk::println<"listing {} while copying it:">(root.display());
  // The three files hold 4, 6 and 5 bytes, so a full copy gives 15; the link isn't counted.
  keel::u64 bytes = Walk::copy_tree(root.as_path(), copy.as_path(), 0);
  auto latest = fs::read_to_string(copy.as_path().join(Path(keel::Str("latest"))).as_path());
  hesk::println<"copied {} bytes; the copy's link reads {:?}">(bytes, latest.is_ok() ? latest.value().as_str() : keel::Str("?"));
  // The second tree is removed only if removing the first succeeded.
  bool removed = fs::remove_dir_all(root.as_path()).is_ok() && fs::remove_dir_all(copy.as_path()).is_ok();
  hesk::println<"both trees removed: {}, still there: {:?}">(removed, fs::exists(root.as_path()));
}

// Child processes: run a program found on PATH and capture what it prints. A host program
// runs under the emulator too, since the kernel starts it, not the emulator.
void child_processes() {
  hesk::process::Command echo("echo");
  echo.args({"hello", "from", "a child"}).env("LC_ALL", "C");
  auto out = echo.output();
  if (out.is_err()) {
    hesk::println<"child processes: could not run echo: {}">(out.error());
    return;
  }
  hesk::println<"{:?} -> {}">(echo, out.value().status);
  hesk::println<"captured: {:?}">(out.value());
}

// Networking: a TCP echo over loopback served by a second thread, and one datagram over a
// pair of Unix-domain sockets.
void networking() {
  namespace net = hesk::net;
  // Port 0 lets the system choose a free port, so the real one has to be read back from the
  // listener before a client can connect.
  auto listener = net::TcpListener::bind("127.0.0.1", 0);
  if (listener.is_err()) {
    hesk::println<"tcp: {}">(listener.error());
    return;
  }
  net::SocketAddr at = listener.value().local_addr().unwrap();
  // The thread borrows the listener, so it is joined before this function can return.
  auto server = hesk::thread::spawn([&] {
    auto conn = listener.value().accept();
    if (conn.is_err()) return;
    keel::u8 buf[64];
    // Only the n bytes that were read are sent back, since the rest of the buffer is
    // uninitialised.
    auto n = conn.value().stream.read(keel::BytesMut(buf, sizeof buf));
    if (n.is_ok()) (void)conn.value().stream.write_all(keel::Bytes(buf, n.value()));
  });
  auto client = net::TcpStream::connect(at);
  if (client.is_ok()) {
    keel::Str msg = "echo over TCP";
    keel::u8 back[64];
    // TCP keeps no message boundaries, so the client reads until all 13 bytes are back.
    if (client.value().write_all(msg.as_bytes()).is_ok() &&
        client.value().read_exact(keel::BytesMut(back, msg.len)).is_ok())
      hesk::println<"tcp: {:?} came back from a loopback port">(keel::Str(reinterpret_cast<const char*>(back), msg.len));
  }
  (void)std::move(server).join();
  // The two runs of zeros are equally long; the canonical form shortens the first and uses lower
  // case: 2001:db8::1:0:0:1.
  hesk::println<"ipv6 canonical form: {}">(net::Ipv6Addr::from_str("2001:DB8:0:0:1:0:0:1").unwrap());

  namespace un = hesk::os::unix::net;
  // The two sockets are already connected to each other. The kernel queues the datagram, so one
  // thread can send it and then receive it.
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
  directories();
  child_processes();
  networking();
  return 0;
}

}  // namespace

HESK_MAIN(demo)
