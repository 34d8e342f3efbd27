// expect: needs an integer
#include "keel/fmt/format.h"
auto f(int x, keel::Str w) { return keel::fmt::format_args<"{:1$}">(x, w); }
