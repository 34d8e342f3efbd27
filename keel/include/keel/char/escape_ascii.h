// EscapeAscii: the byte escapes of a whole byte span, iterable from both ends and displayable.
#pragma once

#include "keel/char/ascii.h"
#include "keel/slice.h"
#include "keel/iter.h"

namespace keel::slice::ascii {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

class EscapeAscii {
 public:
  constexpr explicit EscapeAscii(Bytes bytes) : bytes_(bytes) {}

  constexpr Option<u8> next() {
    for (;;) {
      if (front_.is_some()) {
        Option<u8> b = front_->next();
        if (b.is_some()) return b;
        front_.reset();
      }
      if (bytes_.len == 0) break;
      front_.emplace(bytes_.ptr[0]);
      bytes_ = bytes_.from(1);
    }
    if (back_.is_some()) {
      Option<u8> b = back_->next();
      if (b.is_none()) back_.reset();
      return b;
    }
    return None;
  }
  constexpr Option<u8> next_back() {
    for (;;) {
      if (back_.is_some()) {
        Option<u8> b = back_->next_back();
        if (b.is_some()) return b;
        back_.reset();
      }
      if (bytes_.len == 0) break;
      back_.emplace(bytes_.ptr[bytes_.len - 1]);
      bytes_ = bytes_.to(bytes_.len - 1);
    }
    if (front_.is_some()) {
      Option<u8> b = front_->next_back();
      if (b.is_none()) front_.reset();
      return b;
    }
    return None;
  }

  // The front partial escape byte by byte, then runs of bytes that escape to themselves with
  // one write_str each and every other byte's escape with one write_str, then the back part.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // "EscapeAscii { .. }".
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  Bytes bytes_;
  Option<keel::ascii::EscapeDefault> front_;
  Option<keel::ascii::EscapeDefault> back_;
};

constexpr EscapeAscii escape_ascii(Bytes bytes) { return EscapeAscii(bytes); }

}  // namespace keel::slice::ascii
