// expect: has no keel::fmt::LowerHex
#include "keel/fmt/format.h"
auto f(keel::Str s) { return keel::fmt::format_args<"{:x}">(s); }
