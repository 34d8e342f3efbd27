// The calling thread's id as a raw u64, assigned on first use without creating a thread
// handle: what lock owners compare. Ids are non-zero and never reused.
#pragma once

#include "keel/base.h"

namespace hesk::thread::current::id {
// This thread's id once known; 0 = not yet assigned.
HESK_EXPORT extern __thread keel::u64 ID;
// Takes a fresh id from the process-wide counter and stores it in ID.
HESK_EXPORT HESK_COLD keel::u64 init_id();
}  // namespace hesk::thread::current::id

namespace hesk::thread {
inline keel::u64 current_id_raw() {
  keel::u64 id = current::id::ID;
  return HESK_LIKELY(id != 0) ? id : current::id::init_id();
}
}  // namespace hesk::thread
