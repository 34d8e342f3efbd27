// Sleeping, yielding and parking.
#include "hesk/thread/functions.h"

#include "hesk/rt.h"
#include "hesk/sys/pal/unix/thread.h"
#include "hesk/thread/current.h"

namespace hesk::thread {

namespace {
constexpr keel::u32 MILLIS_PER_SEC = 1000;
constexpr keel::u32 NANOS_PER_MILLI = 1000000;

// A wait that unwinds leaves the parker in an unknown state: nothing can continue safely.
struct AbortIfUnwinding {
  bool armed = true;
  ~AbortIfUnwinding() {
    if (armed) rt::rtabort("an irrecoverable error occurred while synchronizing threads");
  }
};
}  // namespace

void yield_now() { sys::pal::unix::thread::yield_now(); }

void sleep_ms(keel::u32 ms) {
  sys::pal::unix::thread::sleep(ms / MILLIS_PER_SEC, (ms % MILLIS_PER_SEC) * NANOS_PER_MILLI);
}

void park() {
  AbortIfUnwinding guard;
  current().parker()->park();
  guard.armed = false;
}

void park_timeout_ms(keel::u32 ms) {
  AbortIfUnwinding guard;
  current().parker()->park_timeout(ms / MILLIS_PER_SEC, (ms % MILLIS_PER_SEC) * NANOS_PER_MILLI);
  guard.armed = false;
}

}  // namespace hesk::thread
