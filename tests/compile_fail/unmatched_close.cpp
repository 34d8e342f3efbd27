// expect: '}' without a matching '{'
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"{} }">(x); }
