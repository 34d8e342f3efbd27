// Per-thread destructors of the thread module's own variables: the library-wide registration.
#include "hesk/src/thread/tls_dtor.h"

#include "hesk/sys/thread_local/destructors.h"
#include "hesk/thread/local.h"

namespace hesk::thread::tls_dtor {

void register_dtor(void* object, void (*dtor)(void*)) {
  sys::thread_local_::destructors::linux_like::register_(object, dtor);
}

void panic_access_error(const keel::panic::Location& loc) { local::panic_access_error(loc); }

}  // namespace hesk::thread::tls_dtor
