// The exported feature cache and the query that calling programs compile.
#pragma once

#include "hesk_detect/detect/arch/aarch64.h"

namespace hesk_detect::detect::cache {

// Bit i of the set is feature i; bits 73..127 are always 0.
using FeatureSet = keel::u128;

// Three words, zero at load. Word 0 holds feature bits 0..62 in bits 0..62, word 1 feature
// bits 63..125, word 2 bits 126..127 in bits 0..1. Bit 63 of every word is the initialised
// marker, set whenever the words are stored, so a word reading 0 means "not detected yet".
// Written with plain 64-bit stores of identical values by every thread that detects.
inline constexpr keel::u64 INITIALIZED_BIT = keel::u64(1) << 63;
inline constexpr keel::u32 BITS_PER_WORD = 63;
HESK_EXPORT extern keel::u64 CACHE[3];

// Runs the whole detection, stores the three words and returns the set (not the words).
// On targets other than aarch64 the set is empty: the capability words mean other things there.
HESK_EXPORT FeatureSet detect_and_initialize();

// Whether feature bit `i` is set, detecting on first use.
inline bool test(keel::u32 i) {
  keel::u64 word = __atomic_load_n(&CACHE[i / BITS_PER_WORD], __ATOMIC_RELAXED);
  if (HESK_UNLIKELY(word == 0)) return (detect_and_initialize() >> i) & 1;
  return (word >> (i % BITS_PER_WORD)) & 1;
}

}  // namespace hesk_detect::detect::cache

namespace hesk_detect {
// The expansion of the feature query in calling programs.
inline bool is_aarch64_feature_detected(detect::arch::aarch64::Feature f) {
  return detect::cache::test(keel::u32(f));
}
}  // namespace hesk_detect
