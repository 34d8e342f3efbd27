// A thread's result that nobody collects is dropped with the packet; a panic in that drop
// cannot be reported to anyone and ends the process.
#include <atomic>

#include "hesk/main.h"
#include "hesk/panic.h"
#include "hesk/thread/mod.h"
#include "keel/panicking.h"
#include "thread/thread_common.h"

using namespace thread_test;
namespace ht = hesk::thread;

namespace {

struct PanicsOnDrop {
  bool armed = true;
  PanicsOnDrop() = default;
  PanicsOnDrop(PanicsOnDrop&& o) noexcept : armed(o.armed) { o.armed = false; }
  ~PanicsOnDrop() noexcept(false) {
    if (armed) keel::panicking::panic("drop");
  }
};

std::atomic<bool> GO{false};

int run() {
  if (is("value")) {
    auto h = ht::spawn([] {
      while (!GO.load()) ht::yield_now();
      return PanicsOnDrop();
    });
    { auto dropped = std::move(h); }  // detached: the child drops the packet
  } else if (is("payload")) {
    auto h = ht::spawn([] {
      while (!GO.load()) ht::yield_now();
      hesk::panic_any(PanicsOnDrop());
    });
    { auto dropped = std::move(h); }
  } else if (is("joined")) {
    // Collected by join, the value is the joiner's to drop: an ordinary panic in main.
    GO = true;
    auto r = ht::spawn([] { return PanicsOnDrop(); }).join();
    out("joined\n");
    return 0;
  }
  GO = true;
  for (;;) ht::park();
}

}  // namespace

HESK_MAIN(run)
