// Random bytes from the kernel: the getrandom call with its secure and insecure modes, and
// the random devices when the call is missing, forbidden or not ready.
#pragma once

#include "keel/base.h"
#include "keel/slice.h"

// GNU dialects predefine `linux` as 1, which would break the namespace below.
#ifdef linux
#undef linux
#endif

namespace hesk::sys::random::linux {

// Availability, remembered for the process. The two flags only go from true to false and are
// plain bytes (relaxed); URANDOM_READY only goes from false to true (release store, acquire
// load), so a thread that sees it true has no need to wait on "/dev/random" itself.
HESK_EXPORT extern bool GETRANDOM_AVAILABLE;
HESK_EXPORT extern bool GRND_INSECURE_AVAILABLE;
HESK_EXPORT extern bool URANDOM_READY;

// Fills all of `bytes`, or panics. A secure request waits until the kernel's entropy pool is
// initialised; an insecure one never blocks.
HESK_EXPORT void getrandom(keel::Slice<keel::u8> bytes, bool insecure);

}  // namespace hesk::sys::random::linux

namespace hesk::sys::random {
// Two u64 keys from one insecure 16-byte request: the first 8 bytes and the next 8, in
// native byte order.
struct Keys {
  keel::u64 k0;
  keel::u64 k1;
};
HESK_EXPORT Keys hashmap_random_keys();
}  // namespace hesk::sys::random
