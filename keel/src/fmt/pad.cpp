// Padding: the one place where width, fill, alignment and precision on text are applied.
#include "keel/fmt/rt.h"

namespace keel::fmt {

namespace {

usize count_chars(Str s) {
  usize n = 0;
  for (usize i = 0; i < s.len; ++i) n += static_cast<signed char>(s.ptr[i]) >= -0x40;
  return n;
}

struct PostPadding {
  u32 fill;
  usize count;
};

// Writes the fill before the content and returns what goes after it.
Result padding(Formatter& f, usize missing, Alignment dflt, PostPadding* post) {
  Alignment a = f.align() == Alignment::Unknown ? dflt : f.align();
  usize pre = 0, after = 0;
  switch (a) {
    case Alignment::Left: after = missing; break;
    case Alignment::Right: pre = missing; break;
    default: pre = missing / 2; after = (missing + 1) / 2; break;
  }
  for (usize i = 0; i < pre; ++i)
    if (f.write_char(f.fill()).is_err()) return ERR;
  *post = PostPadding{f.fill(), after};
  return OK;
}

Result write_post(Formatter& f, PostPadding p) {
  for (usize i = 0; i < p.count; ++i)
    if (f.write_char(p.fill).is_err()) return ERR;
  return OK;
}

Result write_prefix(Formatter& f, u32 sign, Str prefix, bool use_prefix) {
  if (sign && f.write_char(sign).is_err()) return ERR;
  if (use_prefix) return f.write_str(prefix);
  return OK;
}

}  // namespace

Result Formatter::pad(Str s) {
  if (!has_width() && !has_precision()) return write_str(s);
  if (has_precision()) {
    usize i = 0, chars = 0;
    while (i < s.len && chars < precision_) {
      u8 b = u8(s.ptr[i]);
      i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      ++chars;
    }
    if (i < s.len) s = s.to(i);
  }
  if (!has_width()) return write_str(s);
  usize n = count_chars(s);
  if (n >= width_) return write_str(s);
  PostPadding post;
  if (padding(*this, width_ - n, Alignment::Left, &post).is_err() || write_str(s).is_err()) return ERR;
  return write_post(*this, post);
}

Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
  u32 sign = 0;
  usize width = digits.len;
  if (!is_nonnegative) { sign = '-'; ++width; }
  else if (plus_sign()) { sign = '+'; ++width; }
  bool use_prefix = alternate();
  if (use_prefix) width += count_chars(prefix);

  if (!has_width() || width >= width_) {
    if (write_prefix(*this, sign, prefix, use_prefix).is_err()) return ERR;
    return write_str(digits);
  }
  if (zero_pad()) {
    u32 old_fill = fill_;
    Alignment old_align = align_;
    fill_ = '0';
    align_ = Alignment::Right;
    if (write_prefix(*this, sign, prefix, use_prefix).is_err()) return ERR;
    for (usize i = 0; i < width_ - width; ++i)
      if (write_char('0').is_err()) return ERR;
    if (write_str(digits).is_err()) return ERR;
    fill_ = old_fill;
    align_ = old_align;
    return OK;
  }
  PostPadding post;
  if (padding(*this, width_ - width, Alignment::Right, &post).is_err() ||
      write_prefix(*this, sign, prefix, use_prefix).is_err() || write_str(digits).is_err())
    return ERR;
  return write_post(*this, post);
}

}  // namespace keel::fmt
