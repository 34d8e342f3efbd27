// expect: use {:?} to print its Debug form
// expect-gcc: ARG = 1
// expect-clang: FormatArgumentNumber<1>
#include "keel/fmt/format.h"
struct OnlyDebug {
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("OnlyDebug"); }
};
auto f(int x, OnlyDebug d) { return keel::fmt::format_args<"{} {}">(x, d); }
