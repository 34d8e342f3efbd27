// The out-of-line futex wakes.
#include "hesk/sys/pal/unix/futex.h"

#include <limits.h>

namespace hesk::sys::pal::unix::futex {

// Wakes threads waiting on a futex word, one or all; the private flag restricts this to waiters in
// the same process.
bool futex_wake(const Futex* futex) {
  return ::syscall(SYS_futex, futex, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1) > 0;
}

void futex_wake_all(const Futex* futex) {
  (void)::syscall(SYS_futex, futex, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX);
}

}  // namespace hesk::sys::pal::unix::futex
