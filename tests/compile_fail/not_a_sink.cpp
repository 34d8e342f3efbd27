// expect: not a text sink
#include "keel/fmt/format.h"
struct NoWrite {};
auto f(NoWrite& w) { return keel::fmt::write_to<"{}">(w, 1); }
