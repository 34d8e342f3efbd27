// Thread ids: one process-wide counter, and the per-thread slot that caches this thread's id.
#include <atomic>

#include "hesk/src/sys/sync/here.h"
#include "hesk/thread/id.h"
#include "keel/panicking.h"

namespace hesk::thread {

namespace {
// The last id handed out; the first id is 1.
std::atomic<keel::u64> COUNTER{0};

keel::u64 new_thread_id() {
  keel::u64 last = COUNTER.load(std::memory_order_relaxed);
  for (;;) {
    if (last == ~keel::u64{0})
      keel::panicking::panic("failed to generate unique thread ID: bitspace exhausted", HESK_LIB_HERE);
    if (COUNTER.compare_exchange_weak(last, last + 1, std::memory_order_relaxed, std::memory_order_relaxed))
      return last + 1;
  }
}
}  // namespace

namespace current::id {
__thread keel::u64 ID = 0;

keel::u64 init_id() {
  keel::u64 id = new_thread_id();
  ID = id;
  return id;
}
}  // namespace current::id

}  // namespace hesk::thread
