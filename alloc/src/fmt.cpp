// Formatting into a new owned string.
#include "alloc/fmt.h"

namespace alloc::fmt {

String format_inner(const keel::fmt::Arguments& args) {
  String s = String::with_capacity(args.capacity_hint());
  if (keel::fmt::write(&s, &String::WRITE_VTABLE, &args).is_err())
    keel::result::detail::unwrap_failed(
        "a formatting trait implementation returned an error when the underlying stream did not",
        keel::fmt::Error{}, HESK_CALLER);
  return s;
}

}  // namespace alloc::fmt
