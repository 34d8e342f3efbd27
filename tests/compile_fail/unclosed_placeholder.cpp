// expect: '{' without a matching '}'
// expect-gcc: OFFSET = 3
// expect-clang: FormatStringErrorAtByte<3>
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"ab {:>5 cd">(x); }
