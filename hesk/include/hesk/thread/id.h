// hesk::thread::ThreadId: process-unique thread ids, and the per-thread id slot.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"

namespace hesk::thread {

using keel::u64;

// A non-zero id, unique for the life of the process and never reused.
class ThreadId {
 public:
  // A fresh id from the process-wide counter; the first one handed out is 1. Panics with
  // "failed to generate unique thread ID: bitspace exhausted" once the counter is at its maximum.
  HESK_EXPORT static ThreadId new_();

  // For ids read back from a slot or a record; `v` must be non-zero.
  static constexpr ThreadId from_u64(u64 v) { return ThreadId(v); }
  constexpr u64 as_u64() const { return value_; }
  constexpr bool operator==(const ThreadId&) const = default;

  // Debug: ThreadId(<decimal>).
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  explicit constexpr ThreadId(u64 v) : value_(v) {}
  u64 value_;
};
static_assert(sizeof(ThreadId) == 8);

namespace id_counter {
// The last id handed out (0: none yet). Only touched by relaxed compare-and-swap.
HESK_EXPORT extern u64 COUNTER;
}  // namespace id_counter

namespace current_thread::id {
// This thread's id once known; 0 = not yet assigned. Written once per thread, by that thread.
HESK_EXPORT extern __thread u64 ID;
// Draws an id for a thread whose slot is still 0 and stores it.
HESK_EXPORT HESK_COLD ThreadId get_or_init_slow();
}  // namespace current_thread::id

// This thread's id, assigning one if needed; never creates a thread handle.
inline ThreadId current_id() {
  u64 id = current_thread::id::ID;
  if (HESK_LIKELY(id != 0)) return ThreadId::from_u64(id);
  return current_thread::id::get_or_init_slow();
}

// The same as a raw u64: what lock owners compare.
inline u64 current_id_raw() { return current_id().as_u64(); }

}  // namespace hesk::thread
