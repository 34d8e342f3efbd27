// The thread-exit guard: a process-wide POSIX key whose destructor runs the calling thread's
// fallback destructor list and its final clean-up.
#pragma once

#include "keel/base.h"

namespace hesk::sys::thread_local_::guard::key {

// Arranges for `run` to be called when the calling thread exits; cheap to repeat.
HESK_EXPORT void enable();
// The key's destructor: the fallback list, then the current-thread handle's release.
HESK_EXPORT void run(void* unused);

}  // namespace hesk::sys::thread_local_::guard::key
