// The character escaper and the Display of character escapes and case mappings.
#include "keel/char/escape.h"

#include "keel/char/case.h"
#include "keel/str/iter.h"
#include "keel/unicode/unicode_data.h"

namespace keel::char_ {

using detail::CharEscape;

// Picks how one code point appears in Debug text, and writes stored escapes and case mappings to a
// formatter. The fixed backslash escapes are tried first, then the grapheme-extending test, then
// printability; whatever fails the last becomes a Unicode escape. The string helpers at the end
// call the same function with different flags.
EscapeDebug escape_debug_ext(u32 c, EscapeDebugExtArgs args) {
  switch (c) {
    case '\0': return EscapeDebug(CharEscape::backslash('0'));
    case '\t': return EscapeDebug(CharEscape::backslash('t'));
    case '\r': return EscapeDebug(CharEscape::backslash('r'));
    case '\n': return EscapeDebug(CharEscape::backslash('n'));
    case '\\': return EscapeDebug(CharEscape::backslash('\\'));
    case '"':
      if (args.escape_double_quote) return EscapeDebug(CharEscape::backslash('"'));
      // An unescaped quote leaves the switch and is then shown as itself, being printable.
      break;
    case '\'':
      if (args.escape_single_quote) return EscapeDebug(CharEscape::backslash('\''));
      break;
    default: break;
  }
  if (c > detail::MAX_SCALAR) c = detail::REPLACEMENT;  // not a character: shown as the replacement character
  // lookup_slow leaves code points below U+0300 to its callers, hence the range test before it.
  // This test precedes is_printable so that a combining mark is escaped whenever the flag asks for
  // it.
  if (args.escape_grapheme_extended && c >= 0x300 && unicode::unicode_data::grapheme_extend::lookup_slow(c))
    return EscapeDebug(CharEscape::unicode(c));
  if (unicode::printable::is_printable(c)) return EscapeDebug(CharEscape::itself(c));
  return EscapeDebug(CharEscape::unicode(c));
}

fmt::Result CharEscape::fmt_display(fmt::Formatter& f) const { return write_to(f.sink()); }

fmt::Result CaseMappingIter::fmt_display(fmt::Formatter& f) const {
  // Only the slots from start_ up to end_ are written, without padding.
  for (u8 i = start_; i < end_; ++i)
    if (f.write_char(chars_[i]).is_err()) return fmt::ERR;
  return fmt::OK;
}

}  // namespace keel::char_

namespace keel::str::iter::detail {
CharEscape escape_debug_first(u32 c) { return char_::escape_debug_ext(c, char_::ESCAPE_ALL); }
CharEscape escape_debug_later(u32 c) { return char_::escape_debug_ext(c, char_::EscapeDebugExtArgs{false, true, true}); }
}  // namespace keel::str::iter::detail
