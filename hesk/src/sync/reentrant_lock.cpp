// The out-of-line panic of the re-entrant lock.
#include "hesk/sync/reentrant_lock.h"

#include "hesk/src/sys/sync/here.h"
#include "keel/panicking.h"

namespace hesk::sync::reentrant_lock {

void lock_count_overflow() { keel::panicking::panic("lock count overflow in reentrant mutex", HESK_LIB_HERE); }

}  // namespace hesk::sync::reentrant_lock
