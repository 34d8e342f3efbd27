// Library-internal helpers of the padding operations: character counting and the fill split.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/str/count.h"

namespace keel::fmt::detail {

// Formatter::pad_integral, callable without going through the exported entry.
Result pad_integral(Formatter& f, bool is_nonnegative, Str prefix, Str digits);

// Characters of a UTF-8 text (width counts characters): inline below 32 bytes, the shared
// word-at-a-time routine above.
using keel::str::count::count_chars;

// The fill written after the content.
struct PostPadding {
  u32 fill;
  usize count;

  Result write(Formatter& f) const {
    for (usize i = 0; i < count; ++i)
      if (f.write_char(fill).is_err()) return ERR;
    return OK;
  }
};

// Writes the fill that goes before the content for `missing` characters of padding under
// the Formatter's alignment (`dflt` standing in for Unknown) and returns the fill after it.
inline Result padding(Formatter& f, usize missing, Alignment dflt, PostPadding* post) {
  Alignment a = f.align() == Alignment::Unknown ? dflt : f.align();
  usize pre = 0, after = 0;
  switch (a) {
    case Alignment::Left: after = missing; break;
    case Alignment::Right: pre = missing; break;
    default:
      pre = missing / 2;
      after = missing - pre;
      break;
  }
  u32 fill = f.fill();
  for (usize i = 0; i < pre; ++i)
    if (f.write_char(fill).is_err()) return ERR;
  *post = PostPadding{fill, after};
  return OK;
}

}  // namespace keel::fmt::detail
