// pad and pad_integral: the one place where width, fill, alignment, precision on text and
// sign-aware zero padding are applied.
#include "keel/src/fmt/padding.h"

namespace keel::fmt {

using detail::PostPadding;

Result Formatter::pad(Str s) {
  if (!has_width() && !has_precision()) return write_str(s);
  if (has_precision()) {
    // Keep at most `precision` characters; each length comes from its lead byte.
    usize i = 0, chars = 0;
    // With precision 2, a text of one 1-byte, one 2-byte and one 1-byte character stops at i = 3
    // and is cut there, never inside a character.
    while (i < s.len && chars < precision_) {
      u8 b = u8(s.ptr[i]);
      i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      ++chars;
    }
    if (i < s.len) s = s.to(i);
  }
  if (!has_width()) return write_str(s);
  // Counted after the cut, so the width pads what is really shown.
  usize n = detail::count_chars(s);
  if (n >= width_) return write_str(s);
  PostPadding post;
  // Text defaults to the left, unlike the integers below, which default to the right.
  if (detail::padding(*this, width_ - n, Alignment::Left, &post).is_err() || write_str(s).is_err()) return ERR;
  return post.write(*this);
}

namespace detail {
namespace {
Result write_sign_prefix(Formatter& f, u32 sign, Str prefix, bool use_prefix) {
  if (sign != 0 && f.write_char(sign).is_err()) return ERR;
  if (use_prefix) return f.write_str(prefix);
  return OK;
}
}  // namespace
}  // namespace detail

Result detail::pad_integral(Formatter& f, bool is_nonnegative, Str prefix, Str digits) {
  // Zero stands for no sign; write_sign_prefix tests for it.
  u32 sign = 0;
  usize width = digits.len;
  if (!is_nonnegative) {
    sign = '-';
    ++width;
  } else if (f.plus_sign()) {
    sign = '+';
    ++width;
  }
  bool use_prefix = f.alternate();
  // The prefix takes up width only in the alternate form, matching the condition under which it is
  // written.
  if (use_prefix) width += count_chars(prefix);

  if (!f.has_width() || width >= f.width_value()) {
    if (write_sign_prefix(f, sign, prefix, use_prefix).is_err()) return ERR;
    return f.write_str(digits);
  }
  usize missing = f.width_value() - width;
  PostPadding post;
  if (f.zero_pad()) {
    // Sign-aware zero padding: the zeros go between sign/prefix and digits.
    u32 old_fill = f.fill();
    Alignment old_align = f.align();
    // padding reads fill and alignment from f, so both are set before the call, overriding the
    // requested alignment. For -42 in width 6, missing is 3 and the result is -00042.
    f.set_fill('0');
    f.set_align(Alignment::Right);
    if (write_sign_prefix(f, sign, prefix, use_prefix).is_err() ||
        padding(f, missing, Alignment::Right, &post).is_err() || f.write_str(digits).is_err() ||
        post.write(f).is_err())
      return ERR;
    f.set_fill(old_fill);
    f.set_align(old_align);
    return OK;
  }
  // Here the fill comes before the sign, so the same -42 right-aligned with spaces has its three
  // spaces first and the sign stays next to the digits.
  if (padding(f, missing, Alignment::Right, &post).is_err() ||
      write_sign_prefix(f, sign, prefix, use_prefix).is_err() || f.write_str(digits).is_err())
    return ERR;
  return post.write(f);
}

Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
  return detail::pad_integral(*this, is_nonnegative, prefix, digits);
}

}  // namespace keel::fmt
