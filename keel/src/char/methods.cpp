// Character conversions that can fail: the error messages, parsing and the encode panics.
#include "keel/char/methods.h"

#include "../str/text_fmt.h"
#include "keel/panicking.h"
#include "keel/str/validations.h"

namespace keel::char_ {

namespace {
// "<prefix>N bytes to encode U+XXXX but buffer has just M" at the caller's location.
[[noreturn]] void encode_fail(Str prefix, u32 code, usize len, usize buf_len, const panic::Location& loc) {
  // Pieces and arguments alternate, starting with a piece. Only three pieces are passed, so the
  // text ends with the third number: 3 bytes needed for U+20AC with room for 2 reads "need 3 bytes
  // to encode U+20AC but buffer has just 2".
  const Str pieces[4] = {prefix, " bytes to encode U+", " but buffer has just ", ""};
  // The arguments are built from the addresses of these slots, so the array has to stay alive
  // until panic_fmt has formatted the message.
  const u64 values[3] = {len, code, buf_len};
  const fmt::FormatArg args[3] = {fmt::FormatArg::from_value(&values[0], &fmt::num::display_usize),
                                  fmt::FormatArg::from_value(&values[1], &str::detail::fmt_hex_upper4),
                                  fmt::FormatArg::from_value(&values[2], &fmt::num::display_usize)};
  panicking::panic_fmt(fmt::Arguments{pieces, 3, args, 3, nullptr, 0}, loc);
}
}  // namespace

void encode_utf8_fail(u32 code, usize len, usize buf_len, const panic::Location& loc) {
  encode_fail("encode_utf8: need ", code, len, buf_len, loc);
}
void encode_utf16_fail(u32 code, usize len, usize buf_len, const panic::Location& loc) {
  encode_fail("encode_utf16: need ", code, len, buf_len, loc);
}

Result<u32, ParseCharError> from_str(Str s) {
  // Empty input has to leave here, because the result of next_code_point is dereferenced below
  // without a test.
  if (s.len == 0) return Err(ParseCharError{ParseCharError::Kind::EmptyString});
  const u8* p = reinterpret_cast<const u8*>(s.ptr);
  const u8* end = p + s.len;
  const u32 c = *str::validations::next_code_point(&p, end);
  // next_code_point has moved p past one code point, so leftover bytes mean a second one. A
  // two-byte é reaches end and is accepted; "ab" stops one byte short, and an e followed by a
  // combining accent is also too many.
  if (p != end) return Err(ParseCharError{ParseCharError::Kind::TooManyChars});
  return Ok(u32(c));
}

fmt::Result CharTryFromError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("converted integer out of range for `char`");
}
fmt::Result CharTryFromError::fmt_debug(fmt::Formatter& f) const { return f.write_str("CharTryFromError(())"); }

fmt::Result TryFromCharError::fmt_display(fmt::Formatter& f) const { return f.write_str("unicode code point out of range"); }
fmt::Result TryFromCharError::fmt_debug(fmt::Formatter& f) const { return f.write_str("TryFromCharError(())"); }

fmt::Result ParseCharError::fmt_display(fmt::Formatter& f) const {
  return f.write_str(kind == Kind::EmptyString ? Str("cannot parse char from empty string")
                                               : Str("too many characters in string"));
}
fmt::Result ParseCharError::fmt_debug(fmt::Formatter& f) const {
  // The lambda writes the kind's bare name, without quotes, as the field's value.
  return str::detail::DebugFields(f, "ParseCharError")
      .field("kind", [&] { return f.write_str(kind == Kind::EmptyString ? Str("EmptyString") : Str("TooManyChars")); })
      .finish();
}

fmt::Result DecodeUtf16Error::fmt_display(fmt::Formatter& f) const {
  const Str pieces[1] = {"unpaired surrogate found: "};
  // Widened into a local whose address the argument takes; it must outlive the write_fmt call.
  const u64 unit = code;
  const fmt::FormatArg args[1] = {fmt::FormatArg::from_value(&unit, &str::detail::fmt_hex_lower)};
  return f.write_fmt(fmt::Arguments{pieces, 1, args, 1, nullptr, 0});
}
// The unit is printed in decimal here but in hexadecimal by Display: 0xD800 appears as 55296.
fmt::Result DecodeUtf16Error::fmt_debug(fmt::Formatter& f) const {
  return str::detail::DebugFields(f, "DecodeUtf16Error").field("code", [&] { return str::detail::write_decimal(f, code); }).finish();
}

}  // namespace keel::char_
