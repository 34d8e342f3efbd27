// hesk::hash::RandomState: the keys of the default hasher, unpredictable between runs.
#pragma once

#include "hesk/sys/random/linux.h"
#include "keel/fmt/builders.h"

namespace hesk::hash::random {

// The per-thread key pair behind RandomState::new_(): filled by hashmap_random_keys on the
// first use in each thread; no destructor. `state` is 0 before that and 1 after.
struct ThreadKeys {
  keel::u8 state;
  keel::u64 k0;
  keel::u64 k1;
};
namespace random_state_new {
HESK_EXPORT extern __thread ThreadKeys KEYS;
HESK_EXPORT HESK_COLD void init_keys();
}  // namespace random_state_new

class RandomState {
 public:
  // Keys from this thread's pair; each new state on a thread takes the next k0, so two
  // states never share their keys.
  static RandomState new_() {
    ThreadKeys& keys = random_state_new::KEYS;
    if (HESK_UNLIKELY(keys.state == 0)) random_state_new::init_keys();
    RandomState s(keys.k0, keys.k1);
    keys.k0 += 1;
    return s;
  }
  RandomState() : RandomState(new_()) {}

  keel::u64 k0() const { return k0_; }
  keel::u64 k1() const { return k1_; }

  // RandomState { .. }: the keys are not shown.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("RandomState").finish_non_exhaustive(); }

 private:
  RandomState(keel::u64 k0, keel::u64 k1) : k0_(k0), k1_(k1) {}
  keel::u64 k0_;
  keel::u64 k1_;
};

}  // namespace hesk::hash::random

namespace hesk::hash {
using random::RandomState;
}  // namespace hesk::hash
