// Splitting, trimming, finding and containment on UTF-8 text, built on the searchers. A
// pattern is a character (char32_t, or an ASCII char) or a substring (Str).
#pragma once

#include <type_traits>
#include <utility>

#include "keel/str/pattern.h"
#include "keel/iter.h"

namespace keel::str {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

namespace pattern {
constexpr CharSearcher searcher_for(Str haystack, char32_t c) { return CharSearcher(haystack, u32(c)); }
constexpr CharSearcher searcher_for(Str haystack, char c) { return CharSearcher(haystack, u32(u8(c))); }
inline StrSearcher searcher_for(Str haystack, Str needle) { return StrSearcher(haystack, needle); }
template <usize N>
StrSearcher searcher_for(Str haystack, const char (&needle)[N]) {
  return StrSearcher(haystack, Str(needle));
}
}  // namespace pattern

template <class P>
using SearcherFor = decltype(pattern::searcher_for(Str(), std::declval<const P&>()));

// Searchers whose front and back cursors share one range, so that one value may be driven
// from both ends.
template <class S>
inline constexpr bool IS_DOUBLE_ENDED = std::is_same_v<S, pattern::CharSearcher>;

// The pieces of the haystack between consecutive non-overlapping matches.
template <class S>
class SplitInternal {
 public:
  constexpr SplitInternal(S m, bool trailing_empty)
      : start(0), end(m.haystack().len), matcher(m), allow_trailing_empty(trailing_empty),
        finished(false) {}

  Option<Str> next() {
    if (finished) return None;
    Str h = matcher.haystack();
    Option<pattern::Range> m = matcher.next_match();
    if (m) {
      Str piece = h.sub(start, m->start);
      start = m->end;
      return piece;
    }
    return get_end();
  }

  Option<Str> next_back() {
    if (finished) return None;
    if (!allow_trailing_empty) {
      allow_trailing_empty = true;
      Option<Str> last = next_back();
      if (last && !last->is_empty()) return last;
      if (finished) return None;
    }
    Str h = matcher.haystack();
    Option<pattern::Range> m = matcher.next_match_back();
    if (m) {
      Str piece = h.sub(m->end, end);
      end = m->start;
      return piece;
    }
    finished = true;
    return h.sub(start, end);
  }

  // What is left when the front has consumed its last piece.
  Option<Str> remainder() const {
    if (finished) return None;
    return matcher.haystack().sub(start, end);
  }

 private:
  Option<Str> get_end() {
    if (!finished) {
      finished = true;
      if (allow_trailing_empty || end > start) return matcher.haystack().sub(start, end);
    }
    return None;
  }

 public:
  usize start;
  usize end;
  S matcher;
  bool allow_trailing_empty;
  bool finished;
};

// split(): pieces from the front; double-ended for character patterns.
template <class S>
class Split {
 public:
  constexpr explicit Split(S s) : inner_(s, true) {}
  Option<Str> next() { return inner_.next(); }
  Option<Str> next_back()
    requires IS_DOUBLE_ENDED<S>
  {
    return inner_.next_back();
  }
  Option<Str> remainder() const { return inner_.remainder(); }

 private:
  SplitInternal<S> inner_;
};

// rsplit(): the same pieces, last first.
template <class S>
class RSplit {
 public:
  constexpr explicit RSplit(S s) : inner_(s, true) {}
  Option<Str> next() { return inner_.next_back(); }

 private:
  SplitInternal<S> inner_;
};

template <class P>
Split<SearcherFor<P>> split(Str haystack, const P& pat) {
  return Split<SearcherFor<P>>(pattern::searcher_for(haystack, pat));
}
template <class P>
RSplit<SearcherFor<P>> rsplit(Str haystack, const P& pat) {
  return RSplit<SearcherFor<P>>(pattern::searcher_for(haystack, pat));
}

// Splits at the first / last match: the text before and after it.
template <class P>
Option<std::pair<Str, Str>> split_once(Str haystack, const P& pat) {
  if constexpr (std::is_same_v<SearcherFor<P>, pattern::StrSearcher>) {
    const Str needle(pat);
    Option<usize> at = pattern::find_str(haystack, needle);
    if (!at) return None;
    return std::pair<Str, Str>(haystack.to(*at), haystack.from(*at + needle.len));
  }
  auto s = pattern::searcher_for(haystack, pat);
  Option<pattern::Range> m = s.next_match();
  if (!m) return None;
  return std::pair<Str, Str>(haystack.to(m->start), haystack.from(m->end));
}
template <class P>
Option<std::pair<Str, Str>> rsplit_once(Str haystack, const P& pat) {
  auto s = pattern::searcher_for(haystack, pat);
  Option<pattern::Range> m = s.next_match_back();
  if (!m) return None;
  return std::pair<Str, Str>(haystack.to(m->start), haystack.from(m->end));
}

// Byte index of the first / last match.
template <class P>
Option<usize> find(Str haystack, const P& pat) {
  if constexpr (std::is_same_v<SearcherFor<P>, pattern::StrSearcher>) return pattern::find_str(haystack, Str(pat));
  auto m = pattern::searcher_for(haystack, pat).next_match();
  if (!m) return None;
  return m->start;
}
template <class P>
Option<usize> rfind(Str haystack, const P& pat) {
  auto m = pattern::searcher_for(haystack, pat).next_match_back();
  if (!m) return None;
  return m->start;
}

inline bool contains(Str haystack, Str needle) { return pattern::is_contained_in(needle, haystack); }
template <usize N>
bool contains(Str haystack, const char (&needle)[N]) {
  return pattern::is_contained_in(Str(needle), haystack);
}
template <class C>
  requires(std::is_same_v<C, char> || std::is_same_v<C, char32_t>)
bool contains(Str haystack, C c) {
  return pattern::searcher_for(haystack, c).next_match().is_some();
}

// Removes every match adjacent to the start (repeatedly).
template <class P>
Str trim_start_matches(Str haystack, const P& pat) {
  auto s = pattern::searcher_for(haystack, pat);
  Option<pattern::Range> r = s.next_reject();
  return haystack.from(r ? r->start : haystack.len);
}
// Removes every match adjacent to the end.
template <class P>
Str trim_end_matches(Str haystack, const P& pat) {
  auto s = pattern::searcher_for(haystack, pat);
  Option<pattern::Range> r = s.next_reject_back();
  return haystack.to(r ? r->end : 0);
}
// Both ends; the pattern must have a double-ended searcher (a character).
template <class P>
  requires IS_DOUBLE_ENDED<SearcherFor<P>>
Str trim_matches(Str haystack, const P& pat) {
  auto s = pattern::searcher_for(haystack, pat);
  usize i = 0, j = 0;
  if (Option<pattern::Range> r = s.next_reject()) {
    i = r->start;
    j = r->end;
  }
  if (Option<pattern::Range> r = s.next_reject_back()) j = r->end;
  return haystack.sub(i, j);
}

}  // namespace keel::str
