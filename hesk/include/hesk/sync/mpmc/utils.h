// Spin-waiting and cache-line padding for the channel flavours.
#pragma once

#include "hesk/thread/functions.h"
#include "keel/base.h"

namespace hesk::sync::mpmc::utils {

inline void spin_loop_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("isb" ::: "memory");
#endif
}

// Exponential spinning, then yielding: the wait before a thread registers and parks.
class Backoff {
 public:
  // Beyond 2^SPIN_LIMIT hints a spin gives up the processor instead; past YIELD_LIMIT steps
  // the caller should block.
  static constexpr keel::u32 SPIN_LIMIT = 6;
  static constexpr keel::u32 YIELD_LIMIT = 10;

  Backoff() = default;
  // Starts further on: the first waits are longer, and fewer of them come before the caller
  // should block.
  explicit Backoff(keel::u32 first_step) : step_(first_step) {}

  // For a contended atomic: a short spin that never yields.
  void spin_light() {
    keel::u32 n = step_ < SPIN_LIMIT ? step_ : SPIN_LIMIT;
    for (keel::u32 i = 0; i < (keel::u32(1) << n); ++i) spin_loop_hint();
    ++step_;
  }
  // For waiting on another thread's progress.
  void spin_heavy() {
    if (step_ <= SPIN_LIMIT) {
      for (keel::u32 i = 0; i < (keel::u32(1) << step_); ++i) spin_loop_hint();
    } else {
      ::hesk::thread::yield_now();
    }
    ++step_;
  }
  bool is_completed() const { return step_ > YIELD_LIMIT; }

 private:
  keel::u32 step_ = 0;
};

// Keeps a hot field on a cache line (and the adjacent-line prefetch pair) of its own.
template <class T>
struct alignas(128) CachePadded {
  T value;
};

}  // namespace hesk::sync::mpmc::utils
