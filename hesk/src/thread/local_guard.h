// The thread-exit hook that releases the current-thread handle. Internal to the library.
#pragma once

namespace hesk::thread::local_guard {
// Arranges for this thread's handle to be released when the thread exits; cheap to repeat.
void enable();
}  // namespace hesk::thread::local_guard
