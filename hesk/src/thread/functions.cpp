// Sleeping, yielding and parking.
#include "hesk/thread/functions.h"

#include "hesk/rt.h"
#include "hesk/sys/pal/unix/thread.h"
#include "hesk/thread/current.h"

namespace hesk::thread {

namespace {
// A wait that unwinds leaves the parker in an unknown state: nothing can continue safely.
struct AbortIfUnwinding {
  bool armed = true;
  ~AbortIfUnwinding() {
    if (armed) rt::rtabort("an irrecoverable error occurred while synchronizing threads");
  }
};

keel::time::Duration from_ms(keel::u32 ms) { return keel::time::Duration::from_millis(ms); }
}  // namespace

void yield_now() { sys::pal::unix::thread::yield_now(); }

void sleep(keel::time::Duration d) { sys::pal::unix::thread::sleep(d); }

void sleep_ms(keel::u32 ms) { sleep(from_ms(ms)); }

void sleep_until(const hesk::time::Instant& deadline) {
  hesk::time::Instant now = hesk::time::Instant::now();
  if (deadline > now) sleep(deadline - now);
}

void park() {
  AbortIfUnwinding guard;
  current().parker()->park();
  guard.armed = false;
}

void park_timeout(keel::time::Duration d) {
  AbortIfUnwinding guard;
  current().parker()->park_timeout(d);
  guard.armed = false;
}

void park_timeout_ms(keel::u32 ms) { park_timeout(from_ms(ms)); }

}  // namespace hesk::thread
