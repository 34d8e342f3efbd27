// Sleeping, yielding and parking the calling thread.
#pragma once

#include "hesk/time.h"
#include "keel/base.h"
#include "keel/time.h"

namespace hesk::thread {

// Gives up the processor to another runnable thread.
HESK_EXPORT void yield_now();
// Sleeps at least `d`; signal handlers that interrupt the sleep do not shorten it. A zero
// duration makes no system call.
HESK_EXPORT void sleep(keel::time::Duration d);
// sleep of `ms` milliseconds.
HESK_EXPORT void sleep_ms(keel::u32 ms);
// Sleeps until the monotonic clock reaches `deadline`; returns at once if it already has.
HESK_EXPORT void sleep_until(const hesk::time::Instant& deadline);

// Blocks until this thread's handle is unparked; a notification made earlier is consumed at
// once. Aborts if the wait unwinds.
HESK_EXPORT void park();
// As park, but returns after `d` at the latest; it may also return spuriously.
HESK_EXPORT void park_timeout(keel::time::Duration d);
HESK_EXPORT void park_timeout_ms(keel::u32 ms);

}  // namespace hesk::thread
