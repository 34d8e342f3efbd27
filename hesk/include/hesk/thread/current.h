// The current-thread slot and the functions that read it: current, try_current, set_current.
#pragma once

#include <stdint.h>

#include "hesk/thread/thread.h"
#include "keel/result.h"

namespace hesk::thread {

namespace current_thread {
// This thread's handle: NONE (no handle yet), BUSY (one is being created), DESTROYED (the
// thread's clean-up has run), or the raw pointer of the handle, owning one reference.
// NONE -> BUSY -> handle, or NONE -> handle (set_current); handle -> DESTROYED at thread exit.
HESK_EXPORT extern __thread uintptr_t CURRENT;
inline constexpr uintptr_t NONE = 0;
inline constexpr uintptr_t BUSY = 1;
inline constexpr uintptr_t DESTROYED = 2;

// The cold part of `current`, given the slot's value (NONE, BUSY or DESTROYED).
HESK_EXPORT HESK_COLD Thread init_current(uintptr_t state);
// At thread exit: marks the slot DESTROYED and releases the handle it held.
HESK_EXPORT void drop_current();
}  // namespace current_thread

// A new reference to this thread's handle, creating an unnamed one if the thread has none.
// Panics once the thread's clean-up has run.
inline Thread current() {
  uintptr_t c = current_thread::CURRENT;
  if (HESK_LIKELY(c > current_thread::DESTROYED)) return Thread::clone_from_raw(reinterpret_cast<void*>(c));
  return current_thread::init_current(c);
}

// The handle if this thread already has one; never creates one.
inline keel::Option<Thread> try_current() {
  uintptr_t c = current_thread::CURRENT;
  if (c > current_thread::DESTROYED) return Thread::clone_from_raw(reinterpret_cast<void*>(c));
  return keel::None;
}

// Installs `thread` as this thread's handle. Refused (the handle comes back) when the thread
// already has a handle, or already has an id that differs from the handle's.
HESK_EXPORT keel::Result<keel::Unit, Thread> set_current(Thread thread);

}  // namespace hesk::thread
