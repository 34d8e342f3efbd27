// Per-thread destructors through the C library's thread-exit registration.
#include "hesk/src/thread/tls_dtor.h"

#include "keel/panicking.h"

extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_handle) __attribute__((weak));
extern "C" void* __dso_handle;

namespace hesk::thread::tls_dtor {

void register_dtor(void* object, void (*dtor)(void*)) {
  // Present in every C library this runs on (since glibc 2.18); without it the value is
  // simply not destroyed.
  if (__cxa_thread_atexit_impl) __cxa_thread_atexit_impl(dtor, object, &__dso_handle);
}

void panic_access_error(const keel::panic::Location& loc) {
  keel::panicking::panic("cannot access a Thread Local Storage value during or after destruction: AccessError",
                         loc);
}

}  // namespace hesk::thread::tls_dtor
