// pad and pad_integral: the one place where width, fill, alignment, precision on text and
// sign-aware zero padding are applied.
#include "keel/src/fmt/padding.h"

namespace keel::fmt {

namespace detail {
usize count_chars_long(Str s) {
  usize n = s.len, i = 0;
  for (; i + 32 <= s.len; i += 32) {
    u64 w[4];
    __builtin_memcpy(w, s.ptr + i, 32);
    n -= continuation_bytes(w[0]) + continuation_bytes(w[1]) + continuation_bytes(w[2]) +
         continuation_bytes(w[3]);
  }
  for (; i + 8 <= s.len; i += 8) {
    u64 w;
    __builtin_memcpy(&w, s.ptr + i, 8);
    n -= continuation_bytes(w);
  }
  for (; i < s.len; ++i) n -= static_cast<signed char>(s.ptr[i]) < -0x40;
  return n;
}
}  // namespace detail

using detail::PostPadding;

Result Formatter::pad(Str s) {
  if (!has_width() && !has_precision()) return write_str(s);
  if (has_precision()) {
    // Keep at most `precision` characters; each length comes from its lead byte.
    usize i = 0, chars = 0;
    while (i < s.len && chars < precision_) {
      u8 b = u8(s.ptr[i]);
      i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      ++chars;
    }
    if (i < s.len) s = s.to(i);
  }
  if (!has_width()) return write_str(s);
  usize n = detail::count_chars(s);
  if (n >= width_) return write_str(s);
  PostPadding post;
  if (detail::padding(*this, width_ - n, Alignment::Left, &post).is_err() || write_str(s).is_err()) return ERR;
  return post.write(*this);
}

namespace {
Result write_sign_prefix(Formatter& f, u32 sign, Str prefix, bool use_prefix) {
  if (sign != 0 && f.write_char(sign).is_err()) return ERR;
  if (use_prefix) return f.write_str(prefix);
  return OK;
}
}  // namespace

Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
  u32 sign = 0;
  usize width = digits.len;
  if (!is_nonnegative) {
    sign = '-';
    ++width;
  } else if (plus_sign()) {
    sign = '+';
    ++width;
  }
  bool use_prefix = alternate();
  if (use_prefix) width += detail::count_chars(prefix);

  if (!has_width() || width >= width_) {
    if (write_sign_prefix(*this, sign, prefix, use_prefix).is_err()) return ERR;
    return write_str(digits);
  }
  if (zero_pad()) {
    // Sign-aware zero padding: the zeros go between sign/prefix and digits.
    u32 old_fill = fill_;
    Alignment old_align = align_;
    fill_ = '0';
    align_ = Alignment::Right;
    if (write_sign_prefix(*this, sign, prefix, use_prefix).is_err()) return ERR;
    PostPadding post;
    if (detail::padding(*this, width_ - width, Alignment::Right, &post).is_err() || write_str(digits).is_err() ||
        post.write(*this).is_err())
      return ERR;
    fill_ = old_fill;
    align_ = old_align;
    return OK;
  }
  PostPadding post;
  if (detail::padding(*this, width_ - width, Alignment::Right, &post).is_err() ||
      write_sign_prefix(*this, sign, prefix, use_prefix).is_err() || write_str(digits).is_err())
    return ERR;
  return post.write(*this);
}

}  // namespace keel::fmt
