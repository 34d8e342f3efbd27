// The control: well-formed uses compile with the flags the failing cases get.
#include "alloc/fmt.h"
#include "keel/fmt/format.h"

struct Shape {
  int sides;
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return keel::fmt::write_to<"{}-gon">(f, sides); }
};

alloc::String use(int n, keel::Str s, Shape sh, unsigned w) {
  return alloc::format<"{} {:>8?} {:#x} {0:4$} {} {:.*} {{}}">(n, s, 255, sh, w, s);
}
