// Registration of per-thread destructors: they run on the object when the calling thread exits.
// (`thread_local` and `register` are C++ keywords, hence the trailing underscores.)
#pragma once

#include "keel/base.h"

namespace hesk::sys::thread_local_::destructors {

using Dtor = void (*)(void* object);

namespace linux_like {
// Hands the pair to the C library's thread-exit list when it has one (the usual case), else
// to the fallback list.
HESK_EXPORT void register_(void* object, Dtor dtor);
}  // namespace linux_like

namespace list {
// The fallback list: entries run last-registered first from the guard key's destructor.
// Aborts if re-entered while the list is being changed (an allocator that uses a per-thread
// variable with a destructor).
HESK_EXPORT void register_(void* object, Dtor dtor);
// Runs and empties the calling thread's list.
HESK_EXPORT void run();
}  // namespace list

}  // namespace hesk::sys::thread_local_::destructors
