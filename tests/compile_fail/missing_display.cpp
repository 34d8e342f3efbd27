// expect: has no keel::fmt::Display
#include "keel/fmt/format.h"
struct Opaque {};
auto f(Opaque o) { return keel::fmt::format_args<"{}">(o); }
