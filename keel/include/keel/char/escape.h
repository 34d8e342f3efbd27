// Character escapes: the Debug escaper with its three options, the default escape and the
// unicode escape. Each result lives inline (the character itself, or at most 10 ASCII bytes).
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/str/str.h"
#include "keel/iter.h"

namespace keel::char_ {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

namespace detail {
inline constexpr u32 MAX_SCALAR = 0x10FFFF;
inline constexpr u32 REPLACEMENT = 0xFFFD;
}  // namespace detail

struct EscapeDebugExtArgs {
  bool escape_grapheme_extended;
  bool escape_single_quote;
  bool escape_double_quote;
};
inline constexpr EscapeDebugExtArgs ESCAPE_ALL{true, true, true};

namespace detail {

// Either the character itself (it needs no escape) or escape bytes, with the range
// [start, end) of what is still to be produced. Both ends can be consumed.
class CharEscape {
 public:
  static constexpr usize MAX_LEN = 10;

  static constexpr CharEscape itself(u32 c) {
    CharEscape e;
    e.chr_ = c;
    e.is_char_ = true;
    e.end_ = 1;
    return e;
  }
  // A backslash followed by `c`.
  static constexpr CharEscape backslash(u8 c) {
    CharEscape e;
    e.buf_[0] = '\\';
    e.buf_[1] = c;
    e.end_ = 2;
    return e;
  }
  // \u{h...}: lower-case hexadecimal without leading zeros, 1 to 6 digits.
  static constexpr CharEscape unicode(u32 c) {
    if (c > MAX_SCALAR) c = REPLACEMENT;  // not a character: shown as the replacement character
    CharEscape e;
    usize digits = 1;
    for (u32 t = c >> 4; t; t >>= 4) ++digits;
    e.buf_[0] = '\\';
    e.buf_[1] = 'u';
    e.buf_[2] = '{';
    for (usize i = 0; i < digits; ++i) e.buf_[3 + i] = u8("0123456789abcdef"[(c >> (4 * (digits - 1 - i))) & 0xF]);
    e.buf_[3 + digits] = '}';
    e.end_ = u8(4 + digits);
    return e;
  }

  constexpr bool is_char() const { return is_char_; }
  constexpr usize len() const { return usize(end_ - start_); }
  // The escape bytes still to be produced (empty for the character form).
  Str as_str() const {
    return is_char_ ? Str() : Str(reinterpret_cast<const char*>(buf_) + start_, end_ - start_);
  }
  constexpr Option<u32> next() {
    if (start_ == end_) return None;
    return is_char_ ? (++start_, chr_) : u32(buf_[start_++]);
  }
  constexpr Option<u32> next_back() {
    if (start_ == end_) return None;
    return is_char_ ? (--end_, chr_) : u32(buf_[--end_]);
  }
  // What is left, with one write_str (the character with write_char); no padding.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  fmt::Result write_to(fmt::Sink s) const {
    if (start_ == end_) return fmt::OK;
    if (is_char_) return s.write_char(chr_);
    return s.write_str(as_str());
  }

 protected:
  constexpr CharEscape() = default;

 private:
  u32 chr_ = 0;
  u8 buf_[MAX_LEN] = {};
  u8 start_ = 0;
  u8 end_ = 0;
  bool is_char_ = false;
};

}  // namespace detail

class EscapeDebug : public detail::CharEscape {
 public:
  constexpr explicit EscapeDebug(detail::CharEscape e) : CharEscape(e) {}
};
class EscapeDefault : public detail::CharEscape {
 public:
  constexpr explicit EscapeDefault(detail::CharEscape e) : CharEscape(e) {}
};
class EscapeUnicode : public detail::CharEscape {
 public:
  constexpr explicit EscapeUnicode(detail::CharEscape e) : CharEscape(e) {}
};

// The one escaper under every Debug rendering of text: \0 \t \n \r \\, the enabled quotes,
// the braced form for grapheme extenders (when enabled) and for what is not printable.
HESK_EXPORT EscapeDebug escape_debug_ext(u32 c, EscapeDebugExtArgs args);
inline EscapeDebug escape_debug(u32 c) { return escape_debug_ext(c, ESCAPE_ALL); }

// \t \n \r, backslash before ' " \, U+0020..U+007E as themselves, everything else braced.
constexpr EscapeDefault escape_default(u32 c) {
  using detail::CharEscape;
  switch (c) {
    case '\t': return EscapeDefault(CharEscape::backslash('t'));
    case '\r': return EscapeDefault(CharEscape::backslash('r'));
    case '\n': return EscapeDefault(CharEscape::backslash('n'));
    case '\\': case '\'': case '"': return EscapeDefault(CharEscape::backslash(u8(c)));
    default:
      if (c >= 0x20 && c <= 0x7E) return EscapeDefault(CharEscape::itself(c));
      return EscapeDefault(CharEscape::unicode(c));
  }
}

constexpr EscapeUnicode escape_unicode(u32 c) { return EscapeUnicode(detail::CharEscape::unicode(c)); }

}  // namespace keel::char_
