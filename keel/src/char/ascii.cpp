// Display and Debug of byte escapes, ASCII characters and EscapeAscii.
#include "keel/char/ascii.h"

#include "keel/char/escape_ascii.h"

namespace keel::ascii {

// Turns byte escapes, ASCII characters and escaped byte slices into text on a Formatter. A single
// AsciiChar is displayed through pad, while the escape types write straight to the formatter piece
// by piece and return the first write error. Their Debug forms are fixed text that shows none of
// the contents.
fmt::Result EscapeDefault::fmt_display(fmt::Formatter& f) const { return f.write_str(as_str()); }
fmt::Result EscapeDefault::fmt_debug(fmt::Formatter& f) const { return f.write_str("EscapeDefault { .. }"); }

fmt::Result AsciiChar::fmt_display(fmt::Formatter& f) const {
  const char c = char(value);
  return f.pad(Str(&c, 1));
}

fmt::Result AsciiChar::fmt_debug(fmt::Formatter& f) const {
  // Six bytes fit the longest form, '\x7f' with its quotes. The switch leaves n at the index of
  // the closing quote.
  char buf[6] = {'\'', '\\', 0, 0, 0, 0};
  usize n;
  switch (value) {
    case '\0': buf[2] = '0'; n = 3; break;
    case '\t': buf[2] = 't'; n = 3; break;
    case '\n': buf[2] = 'n'; n = 3; break;
    case '\r': buf[2] = 'r'; n = 3; break;
    case '\'': buf[2] = '\''; n = 3; break;
    case '\\': buf[2] = '\\'; n = 3; break;
    default:
      if (value < 0x20 || value == 0x7F) {
        buf[2] = 'x';
        buf[3] = detail::HEX_LOWER[value >> 4];
        buf[4] = detail::HEX_LOWER[value & 0xF];
        n = 5;
      } else {
        // An unescaped character overwrites the preset backslash, so 'a' takes three bytes in all.
        buf[1] = char(value);
        n = 2;
      }
      break;
  }
  buf[n] = '\'';
  return f.write_str(Str(buf, n + 1));
}

}  // namespace keel::ascii

namespace keel::slice::ascii {

fmt::Result EscapeAscii::fmt_display(fmt::Formatter& f) const {
  if (front_.is_some()) {
    for (Str s = front_->as_str(); u8 b : Bytes(reinterpret_cast<const u8*>(s.ptr), s.len))
      if (f.write_char(b).is_err()) return fmt::ERR;
  }
  Bytes rest = bytes_;
  // Plain bytes go out as one run, then the byte that stopped the run is escaped and skipped. For
  // ab, newline, cd the writes are ab, the escape, cd.
  for (;;) {
    usize run = 0;
    while (run < rest.len && keel::ascii::escapes_to_itself(rest.ptr[run])) ++run;
    if (f.write_str(Str(reinterpret_cast<const char*>(rest.ptr), run)).is_err()) return fmt::ERR;
    if (run == rest.len) break;
    if (keel::ascii::escape_default(rest.ptr[run]).fmt_display(f).is_err()) return fmt::ERR;
    rest = rest.from(run + 1);
  }
  if (back_.is_some()) {
    for (Str s = back_->as_str(); u8 b : Bytes(reinterpret_cast<const u8*>(s.ptr), s.len))
      if (f.write_char(b).is_err()) return fmt::ERR;
  }
  return fmt::OK;
}

fmt::Result EscapeAscii::fmt_debug(fmt::Formatter& f) const { return f.write_str("EscapeAscii { .. }"); }

}  // namespace keel::slice::ascii
