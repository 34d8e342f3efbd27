// expect: named arguments are not supported
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"{x}">(x); }
