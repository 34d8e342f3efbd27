// The slicing failure of OS strings.
#include "hesk/ffi/os_str.h"
#include "hesk/panicking.h"
#include "keel/fmt/num_fn.h"
#include "keel/panicking.h"

namespace hesk::sys_common::wtf8 {

void slice_error_fail(const ffi::OsStr& s, keel::usize begin, keel::usize end, const keel::panic::Location& loc) {
  // Reversed bounds are reported first: begin 5 with end 3 stops here, so the boundary message
  // below is reached only with begin <= end.
  if (begin > end) keel::panicking::panic("assertion failed: begin <= end", loc);
  // The pieces alternate with the arguments: begin 1 and end 3 give "index 1 and/or 3 in `", then
  // the string's debug form and the closing piece.
  keel::Str pieces[4] = {"index ", " and/or ", " in `", "` do not lie on character boundary"};
  keel::fmt::FormatArg args[3] = {
      keel::fmt::FormatArg::from_value(&begin, &keel::fmt::num::display_usize),
      keel::fmt::FormatArg::from_value(&end, &keel::fmt::num::display_usize),
      keel::fmt::FormatArg::from_value(&s, [](const void* p, keel::fmt::Formatter* f) {
        return static_cast<const ffi::OsStr*>(p)->fmt_debug(*f);
      })};
  keel::panicking::panic_fmt(keel::fmt::Arguments{pieces, 4, args, 3, nullptr, 0}, loc);
}

}  // namespace hesk::sys_common::wtf8
