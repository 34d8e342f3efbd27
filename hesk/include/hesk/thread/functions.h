// Sleeping, yielding and parking the calling thread.
#pragma once

#include "keel/base.h"

namespace hesk::thread {

// Gives up the processor to another runnable thread.
HESK_EXPORT void yield_now();
// Sleeps at least `ms` milliseconds; signal handlers that interrupt the sleep do not shorten it.
HESK_EXPORT void sleep_ms(keel::u32 ms);

// Blocks until this thread's handle is unparked; a notification made earlier is consumed at
// once. May also return spuriously only through park_timeout. Aborts if the wait unwinds.
HESK_EXPORT void park();
// As park, but returns after about `ms` milliseconds at the latest, or spuriously.
HESK_EXPORT void park_timeout_ms(keel::u32 ms);

}  // namespace hesk::thread
