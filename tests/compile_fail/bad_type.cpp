// expect: unknown format type
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"{:q}">(x); }
