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

// The current thread's parker. The slot's own reference keeps the record alive while this
// thread runs, so an installed handle is borrowed rather than cloned: no count is taken and
// dropped on the record that the unparking thread is writing to. Only the first call of a
// thread without a handle goes through `current`, which installs one (the temporary clone it
// returns is dropped at once, the slot keeps the record).
HESK_ALWAYS_INLINE sys::sync::thread_parking::futex::Parker* current_parker() {
  uintptr_t c = current_thread::CURRENT;
  if (HESK_UNLIKELY(c <= current_thread::DESTROYED)) {
    Thread t = current();
    c = current_thread::CURRENT;
  }
  return Thread::borrow_parker(reinterpret_cast<void*>(c));
}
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
  current_parker()->park();
  guard.armed = false;
}

void park_timeout(keel::time::Duration d) {
  AbortIfUnwinding guard;
  current_parker()->park_timeout(d);
  guard.armed = false;
}

void park_timeout_ms(keel::u32 ms) { park_timeout(from_ms(ms)); }

}  // namespace hesk::thread
