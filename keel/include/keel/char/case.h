// Per-character case conversion results: one to three characters, iterable from both ends.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/unicode/unicode_data.h"
#include "keel/iter.h"

namespace keel::char_ {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

class CaseMappingIter {
 public:
  constexpr explicit CaseMappingIter(unicode::unicode_data::conversions::CaseMapping m)
      : chars_{m.chars[0], m.chars[1], m.chars[2]}, start_(0), end_(m.chars[2] ? 3 : m.chars[1] ? 2 : 1) {}

  constexpr Option<u32> next() {
    if (start_ == end_) return None;
    return chars_[start_++];
  }
  constexpr Option<u32> next_back() {
    if (start_ == end_) return None;
    return chars_[--end_];
  }
  constexpr usize len() const { return usize(end_ - start_); }
  // The characters still to be produced, in order, each with write_char.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;

 private:
  u32 chars_[3];
  u8 start_;
  u8 end_;
};

class ToLowercase : public CaseMappingIter {
 public:
  using CaseMappingIter::CaseMappingIter;
};
class ToUppercase : public CaseMappingIter {
 public:
  using CaseMappingIter::CaseMappingIter;
};

inline ToLowercase to_lowercase(u32 c) { return ToLowercase(unicode::unicode_data::conversions::to_lower(c)); }
inline ToUppercase to_uppercase(u32 c) { return ToUppercase(unicode::unicode_data::conversions::to_upper(c)); }

}  // namespace keel::char_
