// alloc::sync: the layout of the shared counted record (two counts, then the value).
#pragma once

#include "alloc/alloc.h"

namespace alloc::sync {

using keel::usize;

// Strong and weak counts (one machine word each), then the value at the first offset of at
// least 16 that is a multiple of its alignment; the record is aligned to max(align, 8) and its
// size rounded up to that. Panics (result-unwrap failure with a layout error) when the record
// would exceed the largest allocation.
HESK_EXPORT ::alloc::alloc::Layout arcinner_layout_for_value_layout(::alloc::alloc::Layout value);

}  // namespace alloc::sync
