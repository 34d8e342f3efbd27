// Registration of a per-thread destructor for the thread module's own per-thread variables.
// Internal to the library.
#pragma once

#include "keel/panic/location.h"

namespace hesk::thread::tls_dtor {
// Runs dtor(object) when the calling thread exits.
void register_dtor(void* object, void (*dtor)(void*));
// The panic of an access to a per-thread variable after its destruction.
[[noreturn]] HESK_COLD void panic_access_error(const keel::panic::Location& loc);
}  // namespace hesk::thread::tls_dtor
