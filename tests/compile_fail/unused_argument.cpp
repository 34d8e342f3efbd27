// expect: an argument is never used
#include "keel/fmt/format.h"
auto f(int x, int y) { return keel::fmt::format_args<"{}">(x, y); }
