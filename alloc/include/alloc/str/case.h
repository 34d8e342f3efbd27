// Lower- and upper-casing of whole texts into new owned strings.
#pragma once

#include "alloc/string.h"

namespace alloc::str {

// Every character lower-cased (one to three characters each); a capital sigma becomes the
// final form when a cased letter precedes it and none follows it (case-ignorable characters
// skipped on both sides).
HESK_EXPORT String to_lowercase(keel::Str s);
// Every character upper-cased (so 'ß' becomes "SS").
HESK_EXPORT String to_uppercase(keel::Str s);

}  // namespace alloc::str
