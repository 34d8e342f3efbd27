// Shared pieces of the differential tests: sweep sizes and a deterministic generator.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace oracle {

// The large sweeps run only in the native optimised build; under the emulator, on the
// product target and with sanitizers a small sample keeps the run short.
inline bool full_sweep() {
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__OPTIMIZE__)
  return std::getenv("HESK_SMALL_SWEEP") == nullptr;
#else
  return false;
#endif
}

inline uint64_t count(uint64_t full, uint64_t small) { return full_sweep() ? full : small; }

// splitmix64: fast, deterministic, good enough to spread bits.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

}  // namespace oracle
