// Display of a character.
#include "keel/fmt/traits.h"
#include "keel/src/fmt/utf8.h"

namespace keel::fmt {

Result display_char(u32 c, Formatter& f) {
  // A value that is no scalar value (a surrogate, or above U+10FFFF) shows as U+FFFD, so that
  // no sink receives it.
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (!f.has_width() && !f.has_precision()) return f.write_char(c);
  char buf[4];
  usize n = detail::encode_utf8(c, buf);
  return f.pad(Str(buf, n));
}

}  // namespace keel::fmt
