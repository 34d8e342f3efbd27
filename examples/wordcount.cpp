// wordcount: counts the lines and words of its standard input and lists the most frequent
// words, ties in alphabetical order.  Usage: wordcount [TOP]   (TOP defaults to 3)
#include "hesk/prelude.h"

using namespace hesk::prelude;

namespace {

Result<Unit, hesk::io::Error> run() {
  usize top = 3;
  auto args = hesk::env::args();
  (void)args.next();  // the program name
  if (auto n = args.next()) top = keel::num::parse<usize>(n->as_str()).unwrap_or(top);

  alloc::collections::BTreeMap<String, usize> counts;
  usize lines = 0, words = 0;
  for (auto& line : hesk::io::stdin().lines()) {
    HESK_TRY_LET(String text, std::move(line));
    ++lines;
    for (Str word : keel::str::split_whitespace(text)) {
      ++words;
      if (usize* n = counts.get_mut(word)) ++*n;
      else counts.insert(String::from(word), 1);
    }
  }

  // Most frequent first; the sort is stable, so equal counts stay in the map's order.
  Vec<std::pair<Str, usize>> ranked;
  for (auto [word, n] : counts) ranked.push({word.as_str(), n});
  alloc::slice::sort(ranked, [](const auto& a, const auto& b) { return a.second > b.second; });

  // Bulk output: one lock of standard output, one buffer, one flush.
  hesk::io::BufWriter out(hesk::io::stdout().lock());
  HESK_TRY_STMT(hesk::io::writeln<"{} lines, {} words, {} distinct">(out, lines, words, counts.len()));
  for (usize i = 0; i < ranked.len() && i < top; ++i)
    HESK_TRY_STMT(hesk::io::writeln<"{:>5} {}">(out, ranked[i].second, ranked[i].first));
  return out.flush();
}

}  // namespace

HESK_MAIN(run)
