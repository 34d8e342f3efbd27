// expect: unknown format type
// expect: OFFSET = 7
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"x {} {:y}">(x, x); }
