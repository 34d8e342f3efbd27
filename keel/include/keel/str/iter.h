// Iterators over text: the characters (Chars) and the escaping adapters EscapeDebug,
// EscapeDefault and EscapeUnicode, each iterable from both ends and displayable.
#pragma once

#include "keel/char/escape.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/str/count.h"
#include "keel/str/str.h"
#include "keel/str/validations.h"
#include "keel/iter.h"

namespace keel::str::iter {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

class Chars {
 public:
  explicit Chars(Str s)
      : p_(reinterpret_cast<const u8*>(s.ptr)), end_(reinterpret_cast<const u8*>(s.ptr) + s.len) {}

  constexpr Option<u32> next() { return validations::next_code_point(&p_, end_); }
  constexpr Option<u32> next_back() { return validations::next_code_point_reverse(&end_, p_); }
  // The text not yet produced from either end.
  Str as_str() const { return Str(reinterpret_cast<const char*>(p_), usize(end_ - p_)); }
  // The number of characters left; consumes them.
  usize count() {
    usize n = count::count_chars(as_str());
    p_ = end_;
    return n;
  }
  // Chars(['a', 'b']): the characters left.
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  const u8* p_;
  const u8* end_;
};

namespace detail {

using keel::char_::detail::CharEscape;

// The characters not yet escaped plus a partly produced escape at each end. `Later` escapes
// every character after the first one the adapter was created with.
template <CharEscape (*Later)(u32)>
class EscapeIter {
 public:
  constexpr Option<u32> next() {
    for (;;) {
      if (front_.is_some()) {
        Option<u32> c = front_->next();
        if (c.is_some()) return c;
        front_.reset();
      }
      Option<u32> ch = chars_.next();
      if (ch.is_none()) break;
      front_.emplace(Later(*ch));
    }
    if (back_.is_some()) {
      Option<u32> c = back_->next();
      if (c.is_none()) back_.reset();
      return c;
    }
    return None;
  }
  constexpr Option<u32> next_back() {
    for (;;) {
      if (back_.is_some()) {
        Option<u32> c = back_->next_back();
        if (c.is_some()) return c;
        back_.reset();
      }
      Option<u32> ch = chars_.next_back();
      if (ch.is_none()) break;
      back_.emplace(Later(*ch));
    }
    if (front_.is_some()) {
      Option<u32> c = front_->next_back();
      if (c.is_none()) front_.reset();
      return c;
    }
    return None;
  }

  fmt::Result fmt_display(fmt::Formatter& f) const {
    const fmt::Sink s = f.sink();
    if (front_.is_some() && front_->write_to(s).is_err()) return fmt::ERR;
    Chars rest = chars_;
    for (Option<u32> c = rest.next(); c.is_some(); c = rest.next())
      if (Later(*c).write_to(s).is_err()) return fmt::ERR;
    if (back_.is_some() && back_->write_to(s).is_err()) return fmt::ERR;
    return fmt::OK;
  }

 protected:
  explicit EscapeIter(Str s) : chars_(s) {}
  EscapeIter(Str s, CharEscape (*first)(u32)) : chars_(s) {
    Option<u32> c = chars_.next();
    if (c.is_some()) front_.emplace(first(*c));
  }

 private:
  Chars chars_;
  Option<CharEscape> front_;
  Option<CharEscape> back_;
};

HESK_EXPORT CharEscape escape_debug_first(u32 c);
HESK_EXPORT CharEscape escape_debug_later(u32 c);
constexpr CharEscape escape_default_one(u32 c) { return char_::escape_default(c); }
constexpr CharEscape escape_unicode_one(u32 c) { return char_::escape_unicode(c); }

}  // namespace detail

// The first character is escaped with all three escaper options on, every later one with
// grapheme-extender escaping off.
class EscapeDebug : public detail::EscapeIter<&detail::escape_debug_later> {
 public:
  explicit EscapeDebug(Str s) : EscapeIter(s, &detail::escape_debug_first) {}
};
class EscapeDefault : public detail::EscapeIter<&detail::escape_default_one> {
 public:
  explicit EscapeDefault(Str s) : EscapeIter(s) {}
};
class EscapeUnicode : public detail::EscapeIter<&detail::escape_unicode_one> {
 public:
  explicit EscapeUnicode(Str s) : EscapeIter(s) {}
};

}  // namespace keel::str::iter

namespace keel::str {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;
inline iter::Chars chars(Str s) { return iter::Chars(s); }
inline iter::EscapeDebug escape_debug(Str s) { return iter::EscapeDebug(s); }
inline iter::EscapeDefault escape_default(Str s) { return iter::EscapeDefault(s); }
inline iter::EscapeUnicode escape_unicode(Str s) { return iter::EscapeUnicode(s); }
}  // namespace keel::str
