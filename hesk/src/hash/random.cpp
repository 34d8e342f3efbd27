// The per-thread key pair of RandomState.
#include "hesk/hash/random.h"

namespace hesk::hash::random::random_state_new {

constinit __thread ThreadKeys KEYS = {0, 0, 0};

void init_keys() {
  sys::random::Keys k = sys::random::hashmap_random_keys();
  KEYS.k0 = k.k0;
  KEYS.k1 = k.k1;
  KEYS.state = 1;
}

}  // namespace hesk::hash::random::random_state_new
