// Reading a whole file for the detection sources, without the OS layer's error values.
#pragma once

#include "alloc/vec.h"
#include "keel/option.h"
#include "keel/str/str.h"

namespace hesk_detect::detect::os {

// The file's bytes, or none on any failure (an interrupted read included).
HESK_EXPORT keel::Option<::alloc::Vec<keel::u8>> read_file(keel::Str path);

}  // namespace hesk_detect::detect::os
