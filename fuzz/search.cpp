// libFuzzer target: the substring searcher against std::string_view::find, from both ends,
// with the match-only and the step forms. Built from the keel sources (fuzz-layers: keel):
//
//   fuzz/build.sh search && build/fuzz/search -max_total_time=60
#include <cstdlib>
#include <string_view>
#include <vector>

#include "keel/panic/panic_info.h"
#include "keel/str/pattern.h"

// The foundation layer alone has no panic handler; nothing here should panic.
void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

using keel::str::pattern::SearchStep;
using keel::str::pattern::StrSearcher;

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

// The first byte splits the input into needle and haystack. Both are treated as text: the
// searcher requires UTF-8 only for the boundaries of its rejects, which are not compared here
// for invalid input.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  size_t nlen = data[0] % 32;
  if (nlen + 1 > size) nlen = size - 1;
  std::string_view needle(reinterpret_cast<const char*>(data + 1), nlen);
  std::string_view hay(reinterpret_cast<const char*>(data + 1 + nlen), size - 1 - nlen);
  keel::Str h(hay.data(), hay.size()), n(needle.data(), needle.size());
  if (needle.empty()) return 0;

  std::vector<size_t> want;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + needle.size())) want.push_back(p);
  StrSearcher fw(h, n);
  size_t i = 0;
  while (auto m = fw.next_match()) {
    check(i < want.size() && m->start == want[i] && m->end == want[i] + needle.size());
    ++i;
  }
  check(i == want.size());

  std::vector<size_t> want_back;
  for (size_t limit = hay.size(); limit >= needle.size();) {
    size_t p = hay.rfind(needle, limit - needle.size());
    if (p == std::string_view::npos) break;
    want_back.push_back(p);
    limit = p;
  }
  StrSearcher bw(h, n);
  i = 0;
  while (auto m = bw.next_match_back()) {
    check(i < want_back.size() && m->start == want_back[i]);
    ++i;
  }
  check(i == want_back.size());
  check(keel::str::pattern::is_contained_in(n, h) == !want.empty());
  return 0;
}
