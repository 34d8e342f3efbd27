// Constant tables of decimal-to-float conversion (generated).
#pragma once

#include "keel/base.h"

namespace keel::num::dec2flt {

inline constexpr i64 SMALLEST_POWER_OF_FIVE = -342;
inline constexpr i64 LARGEST_POWER_OF_FIVE = 308;
inline constexpr usize N_POWERS_OF_FIVE = usize(LARGEST_POWER_OF_FIVE - SMALLEST_POWER_OF_FIVE + 1);

// 128-bit approximations of 5^q (high word first), normalised so that the top bit is set.
HESK_EXPORT extern const u64 POWER_OF_FIVE_128[N_POWERS_OF_FIVE][2];

namespace decimal {
// Shifts 0..60 (and an end marker): (new digits << 11) | offset into LEFT_SHIFT_POW5.
HESK_EXPORT extern const u16 LEFT_SHIFT_TABLE[62];
// The decimal digits of 5^1, 5^2, ..., 5^60, concatenated.
HESK_EXPORT extern const u8 LEFT_SHIFT_POW5[1308];
}  // namespace decimal

}  // namespace keel::num::dec2flt
