// A tour of hesk: start-up, arguments, printing, errors, text and threads.
#include "alloc/string.h"
#include "hesk/io/error.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/panic.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/thread/mod.h"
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

int demo() {
  hesk::println<"hesk demo">();
  arguments();
  formatting();
  threads();
  return 0;
}

}  // namespace

HESK_MAIN(demo)
