// The thread-exit hook that releases the current-thread handle: the guard key, whose
// destructor runs the fallback destructor list and then drop_current.
#include "hesk/src/thread/local_guard.h"

#include "hesk/sys/thread_local/guard.h"

namespace hesk::thread::local_guard {

void enable() { sys::thread_local_::guard::key::enable(); }

}  // namespace hesk::thread::local_guard
