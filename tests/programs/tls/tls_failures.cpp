// Fatal failures of the per-thread destructor machinery, selected by TLS_CASE:
//   reentered  the global allocator registers a per-thread destructor while the fallback
//              list grows
//   key        no POSIX key is left when the guard key is first needed (before start-up,
//              so that nothing has created it yet)
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "hesk/main.h"
#include "hesk/sys/thread_local/destructors.h"

namespace dtors = hesk::sys::thread_local_::destructors;

extern "C" void* __rdl_alloc(size_t size, size_t align);

namespace {
bool ALLOCATOR_USES_TLS = false;
void nothing(void*) {}
}  // namespace

// This program's global allocator: on request, it registers a destructor itself.
extern "C" void* __vorn_alloc(size_t size, size_t align) {
  if (ALLOCATOR_USES_TLS) {
    ALLOCATOR_USES_TLS = false;
    dtors::list::register_(nullptr, &nothing);
  }
  return __rdl_alloc(size, align);
}

__attribute__((constructor)) static void before_start_up() {
  const char* which = getenv("TLS_CASE");
  if (!which || strcmp(which, "key") != 0) return;
  pthread_key_t k;
  while (pthread_key_create(&k, nullptr) == 0) {
  }
  dtors::list::register_(nullptr, &nothing);
}

static int entry() {
  const char* which = getenv("TLS_CASE");
  if (which && strcmp(which, "reentered") == 0) {
    ALLOCATOR_USES_TLS = true;
    dtors::list::register_(nullptr, &nothing);  // the first entry allocates the array
  }
  return 0;
}

HESK_MAIN(entry)
