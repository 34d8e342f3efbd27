// Debug forms of the text iterators: the characters left, or an opaque record.
#include "keel/fmt/builders.h"
#include "keel/str/debug.h"
#include "keel/str/encode_utf16.h"
#include "keel/str/iter.h"

namespace keel::str {

fmt::Result iter::Chars::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("Chars(").is_err()) return fmt::ERR;
  fmt::DebugList list = f.debug_list();
  Chars rest = *this;
  for (Option<u32> c = rest.next(); c.is_some(); c = rest.next()) {
    const u32 ch = *c;
    list.entry(fmt::DebugValue{&ch, &fmt::debug_char_fn});
  }
  if (list.finish().is_err()) return fmt::ERR;
  return f.write_str(")");
}

fmt::Result EncodeUtf16::fmt_debug(fmt::Formatter& f) const { return f.debug_struct("EncodeUtf16").finish_non_exhaustive(); }

}  // namespace keel::str
