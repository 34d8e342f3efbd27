// expect: expected a count or '*' after '.'
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"{:.x}">(x); }
