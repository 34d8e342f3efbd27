// The out-of-line panic of LazyLock.
#include "hesk/sync/lazy_lock.h"

#include "hesk/src/sys/sync/here.h"
#include "keel/panicking.h"

namespace hesk::sync::lazy_lock {

void panic_poisoned() { keel::panicking::panic("LazyLock instance has previously been poisoned", HESK_LIB_HERE); }

}  // namespace hesk::sync::lazy_lock
