// expect: has no keel::fmt::Debug
#include "keel/fmt/format.h"
// The type has fmt_display and nothing for Debug, so {} is accepted and {:?} is refused.
struct Opaque {
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return f.write_str("o"); }
};
auto f(Opaque o) { return keel::fmt::format_args<"{} {:?}">(o, o); }
