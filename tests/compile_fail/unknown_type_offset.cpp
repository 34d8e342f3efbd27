// expect: unknown format type
// expect-gcc: OFFSET = 7
// expect-clang: FormatStringErrorAtByte<7>
#include "keel/fmt/format.h"
auto f(int x) { return keel::fmt::format_args<"x {} {:y}">(x, x); }
