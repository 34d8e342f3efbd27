// libFuzzer target (fuzz-layers: keel): the substring searcher against std::string_view's
// find and rfind: every non-overlapping match from the front and from the back, the step
// sequence covering the haystack at character boundaries, and is_contained_in.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "keel/panic/panic_info.h"
#include "keel/str/converts.h"
#include "keel/str/pattern.h"

// Turns each fuzz input into a haystack and a needle, works out the expected matches with
// std::string_view, and reports every difference through fuzz::fail. The entry point builds both
// strings, either as raw text or from ALPHABET, and hands them to check. There want_forward and
// want_backward give the expected ranges, and each walk gets a new StrSearcher, because walking
// changes its state. A panic ends in abort, which libFuzzer records as a crash.
void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

using keel::str::pattern::Range;
using keel::str::pattern::SearchStep;
using keel::str::pattern::StrSearcher;

// A small alphabet of 1- to 4-byte characters, so that matches and near-matches are common.
const char* const ALPHABET[] = {"a", "b", "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA8", "\xE2\x82\xAD"};

// `letters` must be 1 to 8, the size of ALPHABET. With 3, "a" fills two of the three slots and is
// twice as likely as "b".
std::string from_alphabet(const uint8_t* p, size_t n, unsigned letters) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += ALPHABET[p[i] % letters];
  return s;
}

// `i` may equal the size, which is tested first so that no byte past the end is read. Bytes of the
// form 10xxxxxx continue a character.
bool boundary(std::string_view s, size_t i) { return i == s.size() || (uint8_t(s[i]) & 0xC0) != 0x80; }

std::vector<Range> want_forward(std::string_view h, std::string_view n) {
  std::vector<Range> out;
  // An empty needle needs its own loop, as advancing by n.size() would never move. It matches at
  // both ends and between characters: a 1-byte then a 2-byte character give 0, 1 and 3.
  if (n.empty()) {
    for (size_t i = 0; i <= h.size(); ++i)
      if (boundary(h, i)) out.push_back({i, i});
    return out;
  }
  for (size_t pos = h.find(n); pos != std::string_view::npos; pos = h.find(n, pos + n.size()))
    out.push_back({pos, pos + n.size()});
  return out;
}

std::vector<Range> want_backward(std::string_view h, std::string_view n) {
  std::vector<Range> out;
  if (n.empty()) {
    for (size_t i = h.size() + 1; i-- > 0;)
      if (boundary(h, i)) out.push_back({i, i});
    return out;
  }
  size_t limit = h.size();
  while (limit >= n.size()) {
    // Cutting the haystack at the last match's start prevents overlaps. For "aa" in "aaa" this
    // finds [1,3), while the forward search finds [0,2).
    size_t pos = h.substr(0, limit).rfind(n);
    if (pos == std::string_view::npos) break;
    out.push_back({pos, pos + n.size()});
    limit = pos;
  }
  return out;
}

std::string show(const std::vector<Range>& v) {
  std::string s;
  for (const Range& r : v) s += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
  return s;
}

void check(const std::string& h, const std::string& n) {
  const keel::Str hs(h.data(), h.size()), ns(n.data(), n.size());
  const std::string in = "haystack \"" + h + "\" needle \"" + n + "\"";
  const std::vector<Range> fwd = want_forward(h, n), back = want_backward(h, n);

  std::vector<Range> got;
  StrSearcher a(hs, ns);
  for (auto m = a.next_match(); m.is_some(); m = a.next_match()) got.push_back(*m);
  if (got != fwd) fuzz::fail("next_match", in, show(got), show(fwd));

  got.clear();
  StrSearcher b(hs, ns);
  for (auto m = b.next_match_back(); m.is_some(); m = b.next_match_back()) got.push_back(*m);
  if (got != back) fuzz::fail("next_match_back", in, show(got), show(back));

  // Steps from either side tile the haystack; their matches are the matches above and every
  // step edge is a character boundary.
  for (int dir = 0; dir < 2; ++dir) {
    StrSearcher s(hs, ns);
    std::vector<Range> matches;
    size_t edge = dir == 0 ? 0 : h.size();
    // The cap stops a searcher that never reports done: 20 steps for a 3-byte haystack.
    for (size_t guard = 0; guard < 4 * h.size() + 8; ++guard) {
      SearchStep st = dir == 0 ? s.next() : s.next_back();
      if (st.is_done()) break;
      if ((dir == 0 ? st.start : st.end) != edge || st.start > st.end || !boundary(h, st.start) ||
          !boundary(h, st.end))
        fuzz::fail(dir == 0 ? "next steps" : "next_back steps", in, std::to_string(st.start) + ".." +
                   std::to_string(st.end), "contiguous from " + std::to_string(edge));
      edge = dir == 0 ? st.end : st.start;
      if (st.kind == SearchStep::Kind::Match) matches.push_back({st.start, st.end});
    }
    if (edge != (dir == 0 ? h.size() : 0)) fuzz::fail("steps end", in, std::to_string(edge), "the far end");
    if (matches != (dir == 0 ? fwd : back)) fuzz::fail("step matches", in, show(matches), show(dir ? back : fwd));
  }

  const bool contained = keel::str::pattern::is_contained_in(ns, hs);
  // An empty needle counts as contained, since find returns 0 for it.
  if (contained != (h.find(n) != std::string::npos)) fuzz::fail("is_contained_in", in, contained ? "1" : "0", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  data += 1;
  size -= 1;
  // This byte is not consumed: it also starts the text. A value of 97 asks for a 33-byte needle;
  // with only 10 bytes left, the needle takes them all and the haystack is empty.
  const size_t split = std::min<size_t>(size, data[0] % 64);
  if (mode & 1) {
    // Raw text when both parts are valid UTF-8.
    std::string n(reinterpret_cast<const char*>(data), split);
    std::string h(reinterpret_cast<const char*>(data + split), size - split);
    if (keel::str::from_utf8(keel::Bytes(reinterpret_cast<const uint8_t*>(n.data()), n.size())).is_err() ||
        keel::str::from_utf8(keel::Bytes(reinterpret_cast<const uint8_t*>(h.data()), h.size())).is_err())
      return 0;
    check(h, n);
  } else {
    // Bit 0 chose the branch, so the higher bits pick 2 to 8 letters: mode 12 gives 2 + 6 = 8.
    const unsigned letters = 2 + (mode >> 1) % 7;
    check(from_alphabet(data + split, size - split, letters), from_alphabet(data, split, letters));
  }
  return 0;
}
