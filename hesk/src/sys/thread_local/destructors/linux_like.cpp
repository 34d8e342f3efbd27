// Destructor registration through the C library's thread-exit list, with the fallback list
// for C libraries that lack it.
#include "hesk/sys/thread_local/destructors.h"

// Weak: resolved at load time, null on a C library without it.
extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* object, void* dso_handle) __attribute__((weak));
extern "C" void* __dso_handle;

namespace hesk::sys::thread_local_::destructors::linux_like {

void register_(void* object, Dtor dtor) {
  // The C library runs these at thread exit in reverse order of registration, before the
  // key destructors (and so before the fallback list and the thread's final clean-up).
  if (__cxa_thread_atexit_impl) {
    __cxa_thread_atexit_impl(dtor, object, &__dso_handle);
    return;
  }
  list::register_(object, dtor);
}

}  // namespace hesk::sys::thread_local_::destructors::linux_like
