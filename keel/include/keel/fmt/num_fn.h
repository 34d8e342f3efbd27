// Formatting functions for plain machine words, usable when building Arguments by hand.
#pragma once

#include "keel/fmt/rt.h"

namespace keel::fmt::num {
// Display of a usize / isize / u64 / i64 value pointed to.
HESK_EXPORT Result display_usize(const void* value, Formatter* f);
HESK_EXPORT Result display_isize(const void* value, Formatter* f);
}  // namespace keel::fmt::num
