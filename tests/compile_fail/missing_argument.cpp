// expect: refers to more arguments than were given
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"{} {}">(x); }
