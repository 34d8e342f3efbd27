// A tour of hesk: start-up, arguments, errors, allocation, text and threads.
#include <unistd.h>

#include "alloc/string.h"
#include "hesk/io/error.h"
#include "hesk/main.h"
#include "hesk/io/stdio.h"
#include "hesk/panic.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/thread/mod.h"
#include "keel/fmt/format.h"
#include "keel/panicking.h"

namespace {

void say(keel::Str s) { (void)!::write(1, s.ptr, s.len); }

// Threads: named workers with results, a panicking thread joined as a value, and a scope
// whose threads borrow the caller's data.
void threads() {
  namespace ht = hesk::thread;
  using hesk::io::stdio::_print;
  _print(keel::fmt::format_args<"main thread: {:?}\n">(ht::current()));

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
    _print(keel::fmt::format_args<"{} summed to {}\n">(who, sums[i]));
  }

  auto failed = ht::Builder().name("doomed").spawn([] { keel::panicking::panic("this thread gives up"); });
  if (failed.is_ok()) {
    auto r = std::move(failed.value()).join();
    if (r.is_err())
      _print(keel::fmt::format_args<"joined a panicked thread: {:?}\n">(hesk::panic::payload_as_str(r.error())));
  }

  keel::u64 total = ht::scope([&](const ht::scoped::Scope& s) {
    auto a = s.spawn([&] { return sums[0] + sums[1]; });
    auto b = s.spawn([&] { return sums[2]; });
    auto ra = std::move(a).join();
    auto rb = std::move(b).join();
    return (ra.is_ok() ? ra.value() : 0) + (rb.is_ok() ? rb.value() : 0);
  });
  _print(keel::fmt::format_args<"scope total: {}\n">(total));
}

int demo() {
  say("hesk demo\n");
  auto args = hesk::sys::pal::unix::args::args();
  alloc::String line = alloc::String::from("arguments: ");
  for (const auto& a : args.remaining()) {
    line.push_str(keel::Str(reinterpret_cast<const char*>(a.as_bytes().ptr), a.len()));
    line.push(' ');
  }
  line.push('\n');
  say(line.as_str());
  threads();
  return 0;
}

}  // namespace

HESK_MAIN(demo)
