// expect: '{' without a matching '}'
// expect: OFFSET = 3
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"ab {:>5 cd">(x); }
