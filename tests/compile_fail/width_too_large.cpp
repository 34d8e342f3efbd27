// expect: number too large
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"{:99999999999999999999}">(x); }
