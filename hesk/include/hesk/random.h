// hesk::random: the general random source, secure bytes from the kernel.
#pragma once

#include "hesk/sys/random/linux.h"

namespace hesk::random {

// Bytes fit for keys and nonces; the first use in a fresh system may wait for the kernel's
// entropy pool. Failure to obtain random data panics, it is never an error value.
struct DefaultRandomSource {
  void fill_bytes(keel::Slice<keel::u8> bytes) const { sys::random::linux::getrandom(bytes, false); }
};

}  // namespace hesk::random
