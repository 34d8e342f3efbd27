// Messages of the text errors.
#include "keel/str/error.h"

#include "text_fmt.h"

namespace keel::str::error {

// The presence of error_len_ picks the message: with a length the sequence is invalid, without one
// the input ended mid-sequence. Each pieces array has one more entry than values, so the text
// surrounds every number; a length of 1 at index 4 reads "invalid utf-8 sequence of 1 bytes from
// index 4".
fmt::Result Utf8Error::fmt_display(fmt::Formatter& f) const {
  if (error_len_.is_some()) {
    const Str pieces[3] = {"invalid utf-8 sequence of ", " bytes from index ", ""};
    const u64 values[2] = {*error_len_, valid_up_to_};
    return detail::write_with_numbers(f, pieces, values);
  }
  const Str pieces[2] = {"incomplete utf-8 byte sequence from index ", ""};
  const u64 values[1] = {valid_up_to_};
  return detail::write_with_numbers(f, pieces, values);
}

fmt::Result Utf8Error::fmt_debug(fmt::Formatter& f) const {
  const bool pretty = f.alternate();
  return detail::DebugFields(f, "Utf8Error")
      .field("valid_up_to", [&] { return detail::write_decimal(f, valid_up_to_); })
      .field("error_len",
             [&] {
               if (error_len_.is_none()) return f.write_str("None");
               // The Some wrapper is written by hand, so the pretty form supplies its own line
               // breaks and indentation: eight spaces before the number, four before the closing
               // parenthesis.
               if (f.write_str(pretty ? Str("Some(\n        ") : Str("Some(")).is_err()) return fmt::ERR;
               if (detail::write_decimal(f, *error_len_).is_err()) return fmt::ERR;
               return f.write_str(pretty ? Str(",\n    )") : Str(")"));
             })
      .finish();
}

fmt::Result ParseBoolError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("provided string was not `true` or `false`");
}
fmt::Result ParseBoolError::fmt_debug(fmt::Formatter& f) const { return f.write_str("ParseBoolError"); }

}  // namespace keel::str::error
