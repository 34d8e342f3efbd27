// Searchers over UTF-8 text: a character searcher and the Two-Way substring searcher. They
// report byte ranges that start and end at character boundaries.
#pragma once

#include "keel/base.h"
#include "keel/option.h"
#include "keel/str/str.h"

namespace keel::str::pattern {

// A byte range [start, end) of the haystack.
struct Range {
  usize start;
  usize end;
  constexpr bool operator==(const Range&) const = default;
};

// One step of a searcher: a match, a rejected range (no match starts inside it), or the end.
// Consecutive steps from one direction cover the haystack without gaps or overlaps.
struct SearchStep {
  enum class Kind : u8 { Match, Reject, Done };
  Kind kind;
  usize start;
  usize end;

  static constexpr SearchStep match(usize a, usize b) { return {Kind::Match, a, b}; }
  static constexpr SearchStep reject(usize a, usize b) { return {Kind::Reject, a, b}; }
  static constexpr SearchStep done() { return {Kind::Done, 0, 0}; }
  constexpr bool is_done() const { return kind == Kind::Done; }
  constexpr bool operator==(const SearchStep&) const = default;
};

// Finds one character. Candidates come from a byte search for the last byte of the
// character's encoding, confirmed by comparing the whole encoding (that byte can also be a
// continuation byte of some other character).
class CharSearcher {
 public:
  // `c` must be a Unicode scalar value.
  constexpr CharSearcher(Str haystack, u32 c)
      : haystack_(haystack), finger(0), finger_back(haystack.len), needle(c), utf8_size(0), utf8_encoded{} {
    if (c < 0x80) {
      utf8_encoded[0] = u8(c);
      utf8_size = 1;
    } else if (c < 0x800) {
      utf8_encoded[0] = u8(0xC0 | (c >> 6));
      utf8_encoded[1] = u8(0x80 | (c & 0x3F));
      utf8_size = 2;
    } else if (c < 0x10000) {
      utf8_encoded[0] = u8(0xE0 | (c >> 12));
      utf8_encoded[1] = u8(0x80 | ((c >> 6) & 0x3F));
      utf8_encoded[2] = u8(0x80 | (c & 0x3F));
      utf8_size = 3;
    } else {
      utf8_encoded[0] = u8(0xF0 | (c >> 18));
      utf8_encoded[1] = u8(0x80 | ((c >> 12) & 0x3F));
      utf8_encoded[2] = u8(0x80 | ((c >> 6) & 0x3F));
      utf8_encoded[3] = u8(0x80 | (c & 0x3F));
      utf8_size = 4;
    }
  }

  constexpr Str haystack() const { return haystack_; }

  HESK_EXPORT SearchStep next();
  HESK_EXPORT SearchStep next_back();
  HESK_EXPORT Option<Range> next_match();
  HESK_EXPORT Option<Range> next_match_back();
  Option<Range> next_reject() {
    for (;;) {
      SearchStep s = next();
      if (s.kind == SearchStep::Kind::Reject) return Range{s.start, s.end};
      if (s.is_done()) return None;
    }
  }
  Option<Range> next_reject_back() {
    for (;;) {
      SearchStep s = next_back();
      if (s.kind == SearchStep::Kind::Reject) return Range{s.start, s.end};
      if (s.is_done()) return None;
    }
  }

 private:
  Str haystack_;

 public:
  // Everything before `finger` has been searched from the front, everything from
  // `finger_back` on from the back; the two never cross.
  usize finger;
  usize finger_back;
  u32 needle;
  u8 utf8_size;
  u8 utf8_encoded[4];
};

// The state of an empty needle: it matches at every character boundary, and the steps
// alternate between an empty match and the rejection of one character.
struct EmptyNeedle {
  usize position;
  usize end;
  bool is_match_fw;
  bool is_match_bw;
  bool is_finished;
};

// The Two-Way algorithm (Crochemore and Perrin) with a 64-bit byte set for skipping.
// The needle is split at a critical position into a left and a right part; the right part
// is compared first, left to right, then the left part right to left.
struct TwoWaySearcher {
  // memory value that selects the long-period mode, in which memory is not used.
  static constexpr usize LONG_PERIOD = ~usize{0};

  usize crit_pos;
  usize crit_pos_back;
  usize period;
  // Bit (b & 63) is set for every byte b of the relevant needle part.
  u64 byteset;
  usize position;  // front cursor
  usize end;       // back cursor
  // Needle bytes known to match from the previous attempt (front / back direction).
  usize memory;
  usize memory_back;

  // A searcher for a non-empty needle over a haystack of `haystack_len` bytes.
  HESK_EXPORT static TwoWaySearcher new_(Bytes needle, usize haystack_len);

  constexpr bool byteset_contains(u8 b) const { return (byteset >> (b & 0x3F)) & 1; }
  constexpr bool is_long_period() const { return memory == LONG_PERIOD; }

  // One search step from the front / back. With `report_rejects` set, a skipped range is
  // returned as a reject before the next match is attempted; otherwise the step runs to
  // the next match (or to the end, reported as a reject of the rest).
  HESK_EXPORT SearchStep next(Bytes haystack, Bytes needle, bool report_rejects);
  HESK_EXPORT SearchStep next_back(Bytes haystack, Bytes needle, bool report_rejects);
};

// Two needle bytes, chosen to be rare in typical text, that a candidate position must have:
// a vectorised scan for them lets the match-only search skip text quickly.
struct Probes {
  usize index1;
  usize index2;
  u8 byte1;
  u8 byte2;

  HESK_EXPORT static Probes select(Bytes needle);
};

// Finds a substring: every non-overlapping occurrence, from the front or from the back
// (the two directions are independent; use one per searcher).
class StrSearcher {
 public:
  HESK_EXPORT StrSearcher(Str haystack, Str needle);

  constexpr Str haystack() const { return haystack_; }
  constexpr Str needle() const { return needle_; }
  constexpr bool is_empty_needle() const { return kind_ == Impl::Empty; }
  constexpr const EmptyNeedle& empty_needle() const { return empty_; }
  constexpr const TwoWaySearcher& two_way() const { return two_way_; }

  HESK_EXPORT SearchStep next();
  HESK_EXPORT SearchStep next_back();
  HESK_EXPORT Option<Range> next_match();
  HESK_EXPORT Option<Range> next_match_back();
  Option<Range> next_reject() {
    for (;;) {
      SearchStep s = next();
      if (s.kind == SearchStep::Kind::Reject) return Range{s.start, s.end};
      if (s.is_done()) return None;
    }
  }
  Option<Range> next_reject_back() {
    for (;;) {
      SearchStep s = next_back();
      if (s.kind == SearchStep::Kind::Reject) return Range{s.start, s.end};
      if (s.is_done()) return None;
    }
  }

 private:
  enum class Impl : u8 { Empty, TwoWay };
  Str haystack_;
  Str needle_;
  Impl kind_;
  Probes probes_;
  union {
    EmptyNeedle empty_;
    TwoWaySearcher two_way_;
  };
};

// Whether `needle` occurs in `haystack` (an empty needle always does).
HESK_EXPORT bool is_contained_in(Str needle, Str haystack);
// Byte index of the first occurrence of `needle` in `haystack` (0 for an empty needle).
HESK_EXPORT Option<usize> find_str(Str haystack, Str needle);

}  // namespace keel::str::pattern
