// Byte search, the character and substring searchers, and splitting/trimming on them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keel/slice/memchr.h"
#include "keel/slice/search.h"
#include "keel/str/encode_utf16.h"
#include "keel/str/iter.h"
#include "keel/str/pattern.h"
#include "keel/str/search.h"
#include "unit/keel/text_util.h"
#include "unit/support/render.h"

using keel::Bytes;
using keel::Str;
using keel::usize;
using keel::str::pattern::CharSearcher;
using keel::str::pattern::Range;
using keel::str::pattern::SearchStep;
using keel::str::pattern::StrSearcher;

namespace {

// Both conversions only wrap pointer and length, so the text behind a view must outlive it.
Str S(std::string_view v) { return Str(v.data(), v.size()); }
std::string_view V(Str s) { return std::string_view(s.ptr, s.len); }

// Drains a searcher from the front and returns the matches as half-open byte ranges in the order
// found. The searcher is taken by value, so each call works on its own state.
template <class Searcher>
std::vector<std::pair<usize, usize>> matches_fw(Searcher s) {
  std::vector<std::pair<usize, usize>> out;
  while (auto m = s.next_match()) out.emplace_back(m->start, m->end);
  return out;
}
// The same from the back, so the last match in the text comes first in the result.
template <class Searcher>
std::vector<std::pair<usize, usize>> matches_bw(Searcher s) {
  std::vector<std::pair<usize, usize>> out;
  while (auto m = s.next_match_back()) out.emplace_back(m->start, m->end);
  return out;
}

using Pairs = std::vector<std::pair<usize, usize>>;

// Compares the three scans with a byte-by-byte loop for 16 alignments, 97 lengths and three
// placements of the needle.
TEST(Memchr, AgreesWithNaiveScanAtEveryAlignmentAndLength) {
  // The aligned base makes buf + align misaligned by exactly align bytes. The extra 16 bytes leave
  // room for the longest span at the largest offset, 15 + 96 = 111.
  alignas(16) unsigned char buf[96 + 16];
  // The filler runs from 0x41 to 0x47, so 0xFF occurs just where it is planted.
  for (usize i = 0; i < sizeof buf; ++i) buf[i] = static_cast<unsigned char>(0x41 + i % 7);
  for (usize align = 0; align < 16; ++align) {
    for (usize len = 0; len <= 96; ++len) {
      const unsigned char* p = buf + align;
      // Plant the needle at the first and at the last position, then nowhere.
      for (int where : {0, 1, 2}) {
        std::vector<unsigned char> copy(p, p + len);
        if (len && where == 0) copy.front() = 0xFF;
        if (len && where == 1) copy.back() = 0xFF;
        // A second needle in the middle makes first and last differ: with length 10 the hits are
        // at 5 and 9, so a forward scan that returns the wrong one shows.
        if (len > 2 && where == 1) copy[len / 2] = 0xFF;
        // Keep the copy at the same alignment as the original.
        if (len) std::memcpy(buf + align, copy.data(), len);
        Bytes b(buf + align, len);
        // The expected answers are read back from the buffer itself, so they describe exactly the
        // bytes the scans see. For length 0 both stay empty.
        keel::Option<usize> want_first, want_last;
        for (usize i = 0; i < len; ++i)
          if (p[i] == 0xFF) {
            // The first hit is set once, while the last is overwritten by each later one.
            if (!want_first) want_first = i;
            want_last = i;
          }
        EXPECT_EQ(keel::slice::memchr::memchr_aligned(0xFF, b), want_first) << align << " " << len;
        EXPECT_EQ(keel::slice::memchr::memchr(0xFF, b), want_first) << align << " " << len;
        EXPECT_EQ(keel::slice::memchr::memrchr(0xFF, b), want_last) << align << " " << len;
        // Restores the filler. A planted 0xFF left behind would be copied into the next round, and
        // the placement without a needle would no longer be one.
        for (usize i = 0; i < sizeof buf; ++i) buf[i] = static_cast<unsigned char>(0x41 + i % 7);
      }
    }
  }
}

TEST(Memchr, FindsTheNearestOfTwoOccurrencesAnywhereInLongSpans) {
  // Spans for every path (short overlapping vectors, the 128- and 64-byte blocks, single
  // vectors): one hit at every position, a decoy on the far side of it, so a scan that reports
  // the wrong lane or the wrong vector of a block shows.
  constexpr usize LEN = 300;
  // The 64 spare bytes cover the largest offset of 15 and the write to p[len] further down.
  std::vector<unsigned char> storage(LEN + 64, 0x20);
  for (usize align : {usize{0}, usize{5}, usize{15}}) {
    unsigned char* p = storage.data() + align;
    for (usize len : {LEN, usize{17}, usize{40}, usize{64}, usize{64 + 16 + 3}, usize{128 + 64 + 16 + 5}}) {
      Bytes b(p, len);
      for (usize at = 0; at < len; ++at) {
        p[at] = 0x00;
        if (at + 7 < len) p[at + 7] = 0x00;  // decoy for the forward scan
        if (at >= 9) p[at - 9] = 0x00;       // decoy for the backward scan
        // With len 40 and at 20, zeros stand at 11, 20 and 27, so the forward scan must give 11
        // and the backward scan 27. Near an end the decoy is left out and the hit itself is the
        // answer.
        usize first = at >= 9 ? at - 9 : at;
        usize last = at + 7 < len ? at + 7 : at;
        ASSERT_EQ(keel::slice::memchr::memchr_aligned(0x00, b), keel::Option<usize>(first))
            << align << " " << len << " " << at;
        ASSERT_EQ(keel::slice::memchr::memrchr(0x00, b), keel::Option<usize>(last))
            << align << " " << len << " " << at;
        // Clears the hit and its decoys together, so the next position starts from a span without
        // zeros.
        std::fill(p, p + len, 0x20);
      }
      // Bytes just outside the span are never reported.
      p[0] = p[len] = 0x00;
      // The inner span runs from 1 to len - 1, so the two zeros just planted touch it on either
      // side without belonging to it.
      Bytes inner(p + 1, len - 1);
      EXPECT_FALSE(keel::slice::memchr::memchr_aligned(0x00, inner).is_some());
      EXPECT_FALSE(keel::slice::memchr::memrchr(0x00, inner).is_some());
      // The lengths share one storage, so a zero left at p[17] would lie inside the span of length
      // 40.
      p[0] = p[len] = 0x20;
    }
  }
}

TEST(Memchr, ZeroByteAndHighBytesAreFoundExactly) {
  // The zero-byte test flags neighbours of a zero; the result must still be exact.
  const unsigned char text[] = {0x01, 0x00, 0x80, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x80, 0x01};
  Bytes b(text, sizeof text);
  // The zeros are at 1 and 17 and the 0x80 bytes at 2 and 18, so the two directions have different
  // answers, each with a look-alike beside it.
  EXPECT_EQ(keel::slice::memchr::memchr_aligned(0x00, b), keel::Option<usize>(1));
  EXPECT_EQ(keel::slice::memchr::memrchr(0x00, b), keel::Option<usize>(17));
  EXPECT_EQ(keel::slice::memchr::memchr_aligned(0x80, b), keel::Option<usize>(2));
  EXPECT_EQ(keel::slice::memchr::memrchr(0x80, b), keel::Option<usize>(18));
  EXPECT_EQ(keel::slice::memchr::memrchr(0xFF, b), keel::Option<usize>(3));
  // 0x7F differs from 0x80 by one and from 0xFF in the top bit alone, and neither may be taken for
  // it.
  EXPECT_FALSE(keel::slice::memchr::memchr_aligned(0x7F, b).is_some());
}

TEST(CharSearcher, MatchesOnlyRealOccurrencesOfAMultiByteCharacter) {
  // U+0129 (C4 A9) and U+00A9 (C2 A9) contain the last byte of 'é' (C3 A9).
  std::string_view text = "\xC4\xA9" "e\xC3\xA9" "\xC2\xA9" "\xC3\xA9" "x";
  // The byte A9 stands at 1, 4, 6 and 8, but it follows C3 only at 4 and 8, which gives the ranges
  // 3 to 5 and 7 to 9.
  EXPECT_EQ(matches_fw(CharSearcher(S(text), 0xE9)), (Pairs{{3, 5}, {7, 9}}));
  EXPECT_EQ(matches_bw(CharSearcher(S(text), 0xE9)), (Pairs{{7, 9}, {3, 5}}));
  // A four-byte needle whose last byte also occurs earlier in its own encoding.
  std::string_view four = "\x80\xF0\x90\x80\x80\xF0\x90\x80\x80";  // stray byte, U+10000 twice
  // Dropping the stray first byte leaves valid text, F0 90 80 80 twice. The byte 80 is at 2 as
  // well as at 3, and the earlier one must not end a match.
  EXPECT_EQ(matches_fw(CharSearcher(S(four.substr(1)), 0x10000)), (Pairs{{0, 4}, {4, 8}}));
  EXPECT_EQ(matches_bw(CharSearcher(S(four.substr(1)), 0x10000)), (Pairs{{4, 8}, {0, 4}}));
  EXPECT_EQ(matches_fw(CharSearcher(S(""), 'a')), Pairs{});
}

// Both ends eat into one remaining range: the front takes 0 to 1, the back takes 3 to 4 and then
// the two-byte character at 1 to 3. Nothing is left after that, so either end reports done.
TEST(CharSearcher, StepsCoverTheTextCharacterByCharacter) {
  CharSearcher s(S("a\xC3\xA9" "a"), 'a');
  EXPECT_EQ(s.next(), SearchStep::match(0, 1));
  EXPECT_EQ(s.next_back(), SearchStep::match(3, 4));
  EXPECT_EQ(s.next_back(), SearchStep::reject(1, 3));
  EXPECT_EQ(s.next(), SearchStep::done());
  EXPECT_EQ(s.next_back(), SearchStep::done());
}

// The colons are at 1, 3 and 5. Once the front has taken the first and the back the other two,
// neither end may report one of them again.
TEST(CharSearcher, FrontAndBackShareTheRemainingRange) {
  CharSearcher s(S("a:b:c:d"), ':');
  EXPECT_EQ(s.next_match(), keel::Option<Range>(Range{1, 2}));
  EXPECT_EQ(s.next_match_back(), keel::Option<Range>(Range{5, 6}));
  EXPECT_EQ(s.next_match_back(), keel::Option<Range>(Range{3, 4}));
  EXPECT_FALSE(s.next_match().is_some());
  EXPECT_FALSE(s.next_match_back().is_some());
}

TEST(StrSearcher, MatchesDoNotOverlap) {
  struct Case {
    std::string_view hay, needle;
    Pairs fw, bw;
  };
  // Backward results are not always the forward ones reversed: in seven a's the needle "aaa" is
  // found at 0 and 3 from the front, but at 4 and 1 from the back, as each direction takes the
  // first fit it meets.
  const Case cases[] = {
      {"aaaaaaa", "aaa", {{0, 3}, {3, 6}}, {{4, 7}, {1, 4}}},
      {"abababab", "abab", {{0, 4}, {4, 8}}, {{4, 8}, {0, 4}}},
      {"xabcdefghx abcdefgh", "abcdefgh", {{1, 9}, {11, 19}}, {{11, 19}, {1, 9}}},
      {"ab", "ab", {{0, 2}}, {{0, 2}}},
      {"a", "ab", {}, {}},
      {"caé", "é", {{2, 4}}, {{2, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_fw(StrSearcher(S(c.hay), S(c.needle))), c.fw) << c.hay << " / " << c.needle;
    EXPECT_EQ(matches_bw(StrSearcher(S(c.hay), S(c.needle))), c.bw) << c.hay << " / " << c.needle;
  }
}

TEST(StrSearcher, ConstructionPicksPeriodMode) {
  // A periodic needle searches with its exact period; a needle of distinct bytes in the
  // long-period mode, where the shift is a bound on the period.
  StrSearcher periodic(S("x"), S("abababab"));
  // "abababab" repeats every two bytes, hence the period of 2 checked next.
  EXPECT_FALSE(periodic.two_way().is_long_period());
  EXPECT_EQ(periodic.two_way().period, 2u);
  StrSearcher distinct(S("x"), S("abcdefgh"));
  // The memory field doubles as the mode marker: this special value stands for the long-period
  // mode.
  EXPECT_EQ(distinct.two_way().memory, keel::str::pattern::TwoWaySearcher::LONG_PERIOD);
  // The byte set has 64 bits, indexed by the low six bits of a byte: 'a' is 97, and 97 & 63 = 33.
  // Bytes 64 apart share a bit, so a set bit means "may occur" and a clear one "does not occur".
  EXPECT_EQ(distinct.two_way().byteset & (1ull << ('a' & 63)), 1ull << ('a' & 63));
}

TEST(StrSearcher, EmptyNeedleMatchesAtEveryBoundary) {
  // An empty needle matches once more than the text has characters, and not inside a character:
  // the two-byte é gives 0 and 2 but not 1.
  EXPECT_EQ(matches_fw(StrSearcher(S("ab"), S(""))), (Pairs{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(matches_fw(StrSearcher(S("é"), S(""))), (Pairs{{0, 0}, {2, 2}}));
  EXPECT_EQ(matches_bw(StrSearcher(S("aé"), S(""))), (Pairs{{3, 3}, {1, 1}, {0, 0}}));
  StrSearcher s(S("ab"), S(""));
  // Empty matches alternate with rejects of one character each, which keeps the search advancing.
  // The match at the end of the text comes before done.
  const SearchStep want[] = {SearchStep::match(0, 0), SearchStep::reject(0, 1), SearchStep::match(1, 1),
                             SearchStep::reject(1, 2), SearchStep::match(2, 2), SearchStep::done()};
  for (const SearchStep& w : want) EXPECT_EQ(s.next(), w);
  EXPECT_EQ(matches_fw(StrSearcher(S(""), S(""))), (Pairs{{0, 0}}));
}

TEST(StrSearcher, RejectsEndOnCharacterBoundaries) {
  // The byte skip lands inside 'é'; the reported reject is widened to the boundary.
  std::string_view hay = "\xC3\xA9\xC3\xA9xyz\xC3\xA9";
  StrSearcher s(S(hay), S("xyz"));
  usize pos = 0;
  bool matched = false;
  // The characters start at 0, 2, 4, 5, 6 and 7. Each step has to begin where the previous one
  // ended, so the steps cover the nine bytes without gap or overlap, and the match has to start at
  // 4.
  for (SearchStep st = s.next(); !st.is_done(); st = s.next()) {
    EXPECT_EQ(st.start, pos);
    EXPECT_TRUE(S(hay).is_char_boundary(st.end)) << st.end;
    if (st.kind == SearchStep::Kind::Match) matched = st.start == 4;
    pos = st.end;
  }
  EXPECT_EQ(pos, hay.size());
  EXPECT_TRUE(matched);
}

TEST(StrSearcher, Containment) {
  struct Case {
    std::string_view hay, needle;
    bool want;
  };
  // An empty needle is contained in any text, even an empty one, and a needle longer than the text
  // never is. "abac" in "ababac" fails at offset 0 on its last byte and must still be found at 2.
  const Case cases[] = {
      {"abc", "", true},    {"", "", true},      {"", "a", false},    {"abc", "abcd", false},
      {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "c", true}, {"abc", "bc", true},
      {"abc", "d", false},  {"aaab", "aab", true}, {"ababac", "abac", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keel::str::pattern::is_contained_in(S(c.needle), S(c.hay)), c.want) << c.hay << " / " << c.needle;
}

// Differential check against std::string_view::find over small alphabets, which produce
// periodic needles and many near matches.
TEST(StrSearcher, AgreesWithStringViewFind) {
#if defined(__x86_64__)
  constexpr int ROUNDS = 20000;
#else
  constexpr int ROUNDS = 1500;
#endif
  std::mt19937_64 rng(12345);
  for (int round = 0; round < ROUNDS; ++round) {
    const int alphabet = 1 + int(rng() % 4);
    // Mostly short texts; some long enough for the vector scans and their adaptive cut-off.
    std::string hay(rng() % (round % 16 == 0 ? 3000 : 160), 'a'), needle(1 + rng() % 12, 'a');
    for (char& c : hay) c = char('a' + rng() % alphabet);
    for (char& c : needle) c = char('a' + rng() % alphabet);
    if (rng() % 3 == 0 && needle.size() <= hay.size()) {
      // Plant copies so that matches are common.
      for (int k = 0; k < 3; ++k) hay.replace(rng() % (hay.size() - needle.size() + 1), needle.size(), needle);
    }
    std::string_view h(hay), n(needle);
    Pairs want_fw, want_bw;
    for (usize p = h.find(n); p != std::string_view::npos; p = h.find(n, p + n.size())) want_fw.emplace_back(p, p + n.size());
    for (usize limit = h.size(); limit >= n.size();) {
      usize p = h.rfind(n, limit - n.size());
      if (p == std::string_view::npos) break;
      want_bw.emplace_back(p, p + n.size());
      limit = p;
    }
    ASSERT_EQ(matches_fw(StrSearcher(S(h), S(n))), want_fw) << hay << " / " << needle;
    ASSERT_EQ(matches_bw(StrSearcher(S(h), S(n))), want_bw) << hay << " / " << needle;
    ASSERT_EQ(keel::str::pattern::is_contained_in(S(n), S(h)), !want_fw.empty()) << hay << " / " << needle;
    const keel::Option<usize> first = keel::str::find(S(h), S(n));
    ASSERT_EQ(first, want_fw.empty() ? keel::Option<usize>() : keel::Option<usize>(want_fw[0].first)) << hay << " / " << needle;
    // The step form reports the same matches, separated by rejects that tile the text.
    StrSearcher st(S(h), S(n));
    Pairs seen;
    usize pos = 0;
    for (SearchStep s = st.next(); !s.is_done(); s = st.next()) {
      ASSERT_EQ(s.start, pos) << hay << " / " << needle;
      if (s.kind == SearchStep::Kind::Match) seen.emplace_back(s.start, s.end);
      pos = s.end;
    }
    ASSERT_EQ(pos, h.size());
    ASSERT_EQ(seen, want_fw) << hay << " / " << needle;
  }
}

// Lines where the first and last needle bytes line up at every other position and the
// needle fails only near its end: the line scan gives up its byte budget and finishes with
// Two-Way, which must still find the first match, wherever it lies.
TEST(StrSearcher, NearMatchesEverywhereInALine) {
  const std::string needle = "ababababab" "cb";
  for (usize len : {40, 120, 250}) {
    std::string line;
    while (line.size() + needle.size() < len) line += "ab";
    for (usize at : {usize(0), line.size() / 2, line.size()}) {
      std::string hay = line;
      hay.insert(at & ~usize(1), needle);
      const usize want = std::string_view(hay).find(needle);
      EXPECT_EQ(keel::str::find(S(hay), S(needle)), keel::Option<usize>(want)) << hay;
      EXPECT_TRUE(keel::str::contains(S(hay), S(needle))) << hay;
      auto parts = keel::str::split_once(S(hay), S(needle));
      ASSERT_TRUE(parts.is_some());
      EXPECT_EQ(V(parts->first), std::string_view(hay).substr(0, want));
      EXPECT_EQ(V(parts->second), std::string_view(hay).substr(want + needle.size()));
    }
    EXPECT_FALSE(keel::str::find(S(line), S(needle)).is_some()) << line;
  }
}

// Characters whose encodings share bytes: the last byte of one occurs inside others.
TEST(CharSearcher, AgreesWithStringViewFindOnMixedText) {
  // The two arrays run in parallel: pieces[i] is the UTF-8 encoding of chars[i], so both must be
  // changed together. Four of the seven encodings end in the byte A9.
  const char* const pieces[] = {"a", "\xC3\xA9", "\xC2\xA9", "\xC4\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA9"};
  const keel::u32 chars[] = {'a', 0xE9, 0xA9, 0x129, 0x20AC, 0x1F600, 0x2029};
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::string hay;
    for (int k = int(rng() % 40); k > 0; --k) hay += pieces[rng() % 7];
    size_t which = rng() % 7;
    std::string_view needle = pieces[which];
    Pairs want;
    for (size_t p = std::string_view(hay).find(needle); p != std::string_view::npos;
         p = std::string_view(hay).find(needle, p + 1)) {
      // Only matches at character boundaries count.
      if (S(hay).is_char_boundary(p)) want.emplace_back(p, p + needle.size());
    }
    ASSERT_EQ(matches_fw(CharSearcher(S(hay), chars[which])), want) << hay;
    // Occurrences of a single character cannot overlap, so here, unlike with substrings, the
    // backward result is the forward one reversed.
    Pairs back(want.rbegin(), want.rend());
    ASSERT_EQ(matches_bw(CharSearcher(S(hay), chars[which])), back) << hay;
  }
}

// The step form from the back tiles the text as well, ending on character boundaries.
TEST(StrSearcher, BackwardStepsTileTheText) {
  std::mt19937 rng(77);
  for (int round = 0; round < 500; ++round) {
    std::string hay, needle;
    // Two thirds of the characters are 'a' on average. The mix of one- and two-byte characters
    // lets a careless step end inside a character.
    for (int k = int(rng() % 30); k > 0; --k) hay += rng() % 3 ? "a" : "\xC3\xA9";
    for (int k = 1 + int(rng() % 3); k > 0; --k) needle += rng() % 2 ? "a" : "\xC3\xA9";
    StrSearcher st(S(hay), S(needle));
    Pairs seen;
    usize end = hay.size();
    // Read from the back, each step must end where the previous one started, until the start of
    // the text is reached.
    for (SearchStep s = st.next_back(); !s.is_done(); s = st.next_back()) {
      ASSERT_EQ(s.end, end) << hay << " / " << needle;
      ASSERT_TRUE(S(hay).is_char_boundary(s.start));
      if (s.kind == SearchStep::Kind::Match) seen.emplace_back(s.start, s.end);
      end = s.start;
    }
    ASSERT_EQ(end, 0u);
    // A fresh searcher supplies the expected matches, which ties the step form to next_match_back.
    ASSERT_EQ(seen, matches_bw(StrSearcher(S(hay), S(needle)))) << hay << " / " << needle;
  }
}

// Gathers the pieces as views into the source text, which therefore has to outlive the result; the
// tests here pass string literals.
template <class It>
std::vector<std::string_view> collect(It it) {
  std::vector<std::string_view> out;
  while (auto s = it.next()) out.push_back(V(*s));
  return out;
}
using Pieces = std::vector<std::string_view>;

TEST(Split, PiecesBetweenMatchesFromEitherEnd) {
  EXPECT_EQ(collect(keel::str::split(S("a:b:c"), ':')), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(collect(keel::str::rsplit(S("a:b:c"), ':')), (Pieces{"c", "b", "a"}));
  // Three separators always make four pieces, so leading, trailing and adjacent ones yield empty
  // pieces. Empty text is one empty piece, not none.
  EXPECT_EQ(collect(keel::str::split(S(":a::"), ':')), (Pieces{"", "a", "", ""}));
  EXPECT_EQ(collect(keel::str::split(S(""), ':')), (Pieces{""}));
  EXPECT_EQ(collect(keel::str::split(S("a<>b<><>c"), "<>")), (Pieces{"a", "b", "", "c"}));
  EXPECT_EQ(collect(keel::str::rsplit(S("a<>b<><>c"), "<>")), (Pieces{"c", "", "b", "a"}));
  // The empty pattern matches at 0, 1 and 3, so an empty piece stands before the first character
  // and after the last.
  EXPECT_EQ(collect(keel::str::split(S("aé"), "")), (Pieces{"", "a", "é", ""}));

  // Mixed directions on a character pattern meet in the middle without repeating a piece.
  auto it = keel::str::split(S("1,2,3,4"), ',');
  EXPECT_EQ(V(*it.next()), "1");
  EXPECT_EQ(V(*it.next_back()), "4");
  EXPECT_EQ(V(*it.next_back()), "3");
  EXPECT_EQ(V(*it.next()), "2");
  // The piece "2" was the last one left, so both ends are now exhausted.
  EXPECT_FALSE(it.next().is_some());
  EXPECT_FALSE(it.next_back().is_some());
}

TEST(Split, OnceAndTrim) {
  // Splitting at the last colon keeps the colons of the bracketed address in the first half.
  auto host_port = keel::str::rsplit_once(S("[::1]:8080"), ':');
  ASSERT_TRUE(host_port.is_some());
  EXPECT_EQ(V(host_port->first), "[::1]");
  EXPECT_EQ(V(host_port->second), "8080");
  // split_once cuts at the first separator and leaves later ones in the second half.
  auto kv = keel::str::split_once(S("k=v=w"), '=');
  EXPECT_EQ(V(kv->first), "k");
  EXPECT_EQ(V(kv->second), "v=w");
  auto sub = keel::str::split_once(S("a::b::c"), "::");
  EXPECT_EQ(V(sub->first), "a");
  EXPECT_EQ(V(sub->second), "b::c");
  EXPECT_FALSE(keel::str::split_once(S("abc"), ':').is_some());

  // Trimming stops at the first other character on each side, so the x inside stays. Text made up
  // of nothing but the pattern becomes empty.
  EXPECT_EQ(V(keel::str::trim_matches(S("xxaxbxx"), 'x')), "axb");
  EXPECT_EQ(V(keel::str::trim_matches(S("xxxx"), 'x')), "");
  EXPECT_EQ(V(keel::str::trim_matches(S("ééaé"), U'é')), "a");
  // A string pattern is removed in whole copies, as often as it repeats at that end.
  EXPECT_EQ(V(keel::str::trim_start_matches(S("ababc"), "ab")), "c");
  EXPECT_EQ(V(keel::str::trim_start_matches(S("abab"), "ab")), "");
  EXPECT_EQ(V(keel::str::trim_end_matches(S("cabab"), "ab")), "c");
  EXPECT_EQ(V(keel::str::trim_end_matches(S("\n\n"), '\n')), "");

  EXPECT_EQ(keel::str::find(S("hello world"), "o w"), keel::Option<usize>(4));
  EXPECT_EQ(keel::str::rfind(S("hello world"), 'o'), keel::Option<usize>(7));
  EXPECT_FALSE(keel::str::find(S("hello"), 'z').is_some());
  EXPECT_TRUE(keel::str::contains(S("hello"), 'l'));
  EXPECT_TRUE(keel::str::contains(S("hello"), "ell"));
}

TEST(TextIterators, CountAndDebugForms) {
  keel::str::iter::Chars c = keel::str::chars(S("a\xC3\xA9\xF0\x9F\x98\x80'"));
  // Formatting shows the remaining characters without consuming them, since the next() below still
  // takes the 'a'. The quote is escaped because each character is printed in single quotes.
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return c.fmt_debug(f); }),
            "Chars(['a', '\xC3\xA9', '\xF0\x9F\x98\x80', '\\''])");
  c.next();
  // Counting runs the iterator itself to its end: three characters are left after the 'a', and
  // next() then finds nothing.
  EXPECT_EQ(c.count(), 3u);
  EXPECT_FALSE(c.next().is_some());
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return c.fmt_debug(f); }), "Chars([])");

  keel::str::EncodeUtf16 u = keel::str::encode_utf16(S("a\xC3\xA9\xF0\x9F\x98\x80"));
  std::vector<keel::u16> units;
  while (auto x = u.next()) units.push_back(*x);
  // U+1F600 lies above the 16-bit range and becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
  // whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
  EXPECT_EQ(units, (std::vector<keel::u16>{0x61, 0xE9, 0xD83D, 0xDE00}));
  EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return u.fmt_debug(f); }), "EncodeUtf16 { .. }");
}

// Substring search over bytes that are not text: first and last occurrence against a naive
// scan, over needles of every length class (empty, one byte, short, periodic, longer than the
// haystack) and haystacks full of invalid UTF-8.
TEST(ByteSearch, FindsAnyBytesLikeANaiveScan) {
  std::mt19937 rng(7);
  const std::string alphabet("\xff\xfe\x80" "a\0", 5);
  for (int round = 0; round < 400; ++round) {
    std::string hay, needle;
    for (int i = int(rng() % 40); i > 0; --i) hay += alphabet[rng() % alphabet.size()];
    for (int i = int(rng() % 6); i > 0; --i) needle += alphabet[rng() % alphabet.size()];
    if (round % 5 == 0 && hay.size() > 4) needle = hay.substr(rng() % (hay.size() - 3), 3);
    size_t first = hay.find(needle), last = hay.rfind(needle);
    // A byte vector is taken through its as_slice().
    struct Owned {
      const std::string& s;
      Bytes as_slice() const { return Bytes(s); }
    };
    keel::Option<usize> got = keel::slice::find(Owned{hay}, Bytes(needle));
    keel::Option<usize> got_back = keel::slice::rfind(Bytes(hay), needle);
    ASSERT_EQ(got.is_some(), first != std::string::npos) << round;
    if (got) EXPECT_EQ(*got, first) << round;
    ASSERT_EQ(got_back.is_some(), last != std::string::npos) << round;
    if (got_back) EXPECT_EQ(*got_back, last) << round;
    EXPECT_EQ(keel::slice::contains(Bytes(hay), needle), first != std::string::npos);
  }
  // Text needles and single bytes.
  Bytes line("key=\xffvalue");
  EXPECT_TRUE(keel::slice::contains(line, "value"));
  EXPECT_FALSE(keel::slice::contains(line, Str("values")));
  EXPECT_EQ(*keel::slice::find(line, keel::u8(0xff)), 4u);
  EXPECT_EQ(*keel::slice::rfind(line, 'e'), 9u);
  EXPECT_EQ(*keel::slice::rfind(line, ""), line.len);
}

}  // namespace
