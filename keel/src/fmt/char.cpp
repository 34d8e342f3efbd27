// Display of a character.
#include "keel/fmt/traits.h"
#include "keel/src/fmt/utf8.h"

namespace keel::fmt {

Result display_char(u32 c, Formatter& f) {
  if (!f.has_width() && !f.has_precision()) return f.write_char(c);
  char buf[4];
  usize n = detail::encode_utf8(c, buf);
  return f.pad(Str(buf, n));
}

}  // namespace keel::fmt
