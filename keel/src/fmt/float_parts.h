// Library-internal writing and padding of number pieces (direct calls, no interposition).
#pragma once

#include "keel/fmt/float.h"

namespace keel::fmt::detail {

HESK_HIDDEN Result write_parts(Sink sink, const num::fmt::Formatted& formatted);
HESK_HIDDEN Result pad_parts(Formatter& f, const num::fmt::Formatted& formatted);

}  // namespace keel::fmt::detail
