// A thread-specific-data key whose destructor releases the exiting thread's handle.
#include "hesk/src/thread/local_guard.h"

#include <pthread.h>
#include <stdint.h>

#include "hesk/rt.h"
#include "hesk/thread/current.h"

namespace hesk::thread::local_guard {

namespace {

// The key plus one, so that 0 means not yet created even when the C library hands out key 0.
uintptr_t KEY = 0;

void run(void*) { current_thread::drop_current(); }

pthread_key_t key() {
  uintptr_t k = __atomic_load_n(&KEY, __ATOMIC_ACQUIRE);
  if (HESK_LIKELY(k != 0)) return pthread_key_t(k - 1);
  pthread_key_t mine;
  if (pthread_key_create(&mine, &run) != 0) rt::rtabort("failed to create the thread clean-up key");
  uintptr_t expected = 0;
  if (__atomic_compare_exchange_n(&KEY, &expected, uintptr_t(mine) + 1, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return mine;
  // Another thread published first: use its key.
  pthread_key_delete(mine);
  return pthread_key_t(expected - 1);
}

}  // namespace

void enable() {
  static char marker;
  pthread_setspecific(key(), &marker);
}

}  // namespace hesk::thread::local_guard
