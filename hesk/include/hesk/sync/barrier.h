// hesk::sync::Barrier: a rendezvous of a fixed number of threads, reusable generation after
// generation.
#pragma once

#include "hesk/sync/condvar.h"
#include "hesk/sync/mutex.h"

namespace hesk::sync::barrier {

using keel::usize;

struct BarrierState {
  usize count;
  usize generation_id;
};

// Exactly one thread of each generation is the leader.
struct BarrierWaitResult {
  bool is_leader_;
  bool is_leader() const { return is_leader_; }
  // "BarrierWaitResult { is_leader: .. }"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

class Barrier {
 public:
  // With 0 or 1 threads every caller is the leader at once.
  constexpr explicit Barrier(usize num_threads) : lock_(BarrierState{0, 0}), num_threads_(num_threads) {}
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Blocks until num_threads threads have called wait in this generation.
  HESK_EXPORT BarrierWaitResult wait();

  // "Barrier { .. }"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  Mutex<BarrierState> lock_;
  Condvar cvar_;
  usize num_threads_;
};

}  // namespace hesk::sync::barrier

namespace hesk::sync {
using barrier::Barrier;
using barrier::BarrierWaitResult;
}  // namespace hesk::sync
