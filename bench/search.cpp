// Substring and byte search: hesk's Two-Way searcher and byte scan against glibc memmem,
// std::string_view::find and glibc memchr; find and contains on short lines against
// std::string_view::find.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "keel/slice/memchr.h"
#include "keel/str/pattern.h"
#include "keel/str/search.h"

namespace {

// Deterministic English-like text: common words, spaces, occasional punctuation and lines.
std::string natural_text(size_t size) {
  // No word here contains a z, which is what makes the needle "zebra crossing" certain to be
  // absent. "the" is also found inside "they", "their" and "there".
  static const char* const WORDS[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "I", "this", "are", "or", "his", "from", "at", "which", "but",
      "have", "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her",
      "has", "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "time",
      "people", "house", "letter", "morning", "window", "question", "evening", "street",
      "friend", "detective", "remarkable", "observation", "singular", "Holmes", "Watson"};
  // A fixed seed gives the same text on every run, so timings of different runs and
  // implementations refer to the same bytes.
  std::mt19937 rng(7);
  std::string out;
  // The loop stops at most 12 bytes past size (an 11-letter word and two separator bytes added at
  // size - 1), so the spare 32 avoid a reallocation.
  out.reserve(size + 32);
  while (out.size() < size) {
    out += WORDS[rng() % (sizeof WORDS / sizeof WORDS[0])];
    // Of 20 equally likely values, one ends a sentence, one ends a line and 18 give a plain space.
    unsigned r = rng() % 20;
    out += r == 0 ? ". " : r == 1 ? ",\n" : " ";
  }
  // Cuts the overshoot, possibly in the middle of a word, so callers get exactly size bytes.
  out.resize(size);
  return out;
}

constexpr size_t TEXT_SIZE = 1 << 20;

const std::string& text() {
  // Built on the first call, not at registration, and then shared by make_case, which copies it,
  // and by lines().
  static const std::string t = natural_text(TEXT_SIZE);
  return t;
}

// Owns both strings. The searchers and views in the benchmarks point into them, so a Case has to
// outlive the timed loop.
struct Case {
  std::string haystack;
  std::string needle;
};

// The index must follow the order of CASE_NAMES. Anything outside 0 to 6 gets the last case.
Case make_case(int which) {
  switch (which) {
    case 0: return {text(), "remarkable window"};                     // natural, a few matches
    case 1: return {text(), "zebra crossing"};                        // natural, absent
    case 2: return {text(), "the"};                                   // natural, very common
    // A match needs these eleven words in a row with plain spaces between them, which random text
    // of this size practically never has.
    case 3: return {text(), "singular observation of the detective and his friend in the street"};
    // The first 31 needle bytes match wherever it fits and only the final b fails, so a naive
    // left-to-right compare does about 32 steps per position.
    case 4: return {std::string(TEXT_SIZE, 'a'), std::string(31, 'a') + "b"};  // periodic, absent
    case 5: {
      std::string h;
      while (h.size() < TEXT_SIZE) h += "ab";
      std::string n;
      for (int i = 0; i < 16; ++i) n += "ab";
      return {h, n + "c"};  // periodic with a near match at every other byte
    }
    case 6: {
      // Both ends of the needle match every 32 bytes; the middle does not.
      std::string block = std::string(15, 'a') + "x" + std::string(15, 'a') + "b", h;
      while (h.size() < TEXT_SIZE) h += block;
      return {h, std::string(31, 'a') + "b"};
    }
    default: {
      std::string n;
      for (int i = 0; i < 16; ++i) n += "ab";
      n += "c";
      std::string block = n, h;
      // Index 16 is the middle of the 33-byte block, so 16 matching bytes stay on each side of the
      // mismatch. As 33 does not divide TEXT_SIZE, the haystack ends up 31776 blocks or 1048608
      // bytes long, and throughput is therefore computed from haystack.size().
      block[16] = 'x';
      while (h.size() < TEXT_SIZE) h += block;
      return {h, n};
    }
  }
}

const char* const CASE_NAMES[] = {"natural_few",   "natural_absent", "natural_common",      "natural_long_needle",
                                  "periodic_aaab", "periodic_ababc", "periodic_near_aaab", "periodic_near_ababc"};
constexpr int CASE_COUNT = sizeof CASE_NAMES / sizeof CASE_NAMES[0];

void hesk_find_all(benchmark::State& st, int which) {
  Case c = make_case(which);
  keel::Str h(c.haystack.data(), c.haystack.size()), n(c.needle.data(), c.needle.size());
  for (auto _ : st) {
    // Constructed inside the timed loop, so any preparation of the needle counts towards the time,
    // as it does for memmem and find.
    keel::str::pattern::StrSearcher s(h, n);
    size_t count = 0;
    while (s.next_match()) ++count;
    benchmark::DoNotOptimize(count);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c.haystack.size()));
}

void memmem_find_all(benchmark::State& st, int which) {
  Case c = make_case(which);
  for (auto _ : st) {
    size_t count = 0;
    const char* p = c.haystack.data();
    const char* end = p + c.haystack.size();
    while (const void* m = memmem(p, size_t(end - p), c.needle.data(), c.needle.size())) {
      ++count;
      // Resumes after the whole match, so matches do not overlap: "the" found at offset 10
      // continues at 13. This needs a non-empty needle, or p would never advance.
      p = static_cast<const char*>(m) + c.needle.size();
    }
    benchmark::DoNotOptimize(count);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c.haystack.size()));
}

void string_view_find_all(benchmark::State& st, int which) {
  Case c = make_case(which);
  std::string_view h(c.haystack), n(c.needle);
  for (auto _ : st) {
    size_t count = 0;
    // Steps past each match by the needle's length, the same counting rule as in memmem_find_all.
    for (size_t p = h.find(n); p != std::string_view::npos; p = h.find(n, p + n.size())) ++count;
    benchmark::DoNotOptimize(count);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c.haystack.size()));
}

// Byte search for a byte placed at the end of a buffer of the given size.
std::string byte_buffer(size_t size) {
  // The generated text has no byte 1, so the one written at the end is the only match and a
  // forward scan must cross the whole buffer. size must not be zero, since back() needs an
  // element.
  std::string b = natural_text(size);
  b.back() = '\x01';
  return b;
}

void hesk_memchr(benchmark::State& st) {
  std::string b = byte_buffer(size_t(st.range(0)));
  for (auto _ : st) {
    // Makes the compiler assume the buffer may have changed, so the search cannot be moved out of
    // the loop or done just once.
    benchmark::DoNotOptimize(b.data());
    auto r = keel::slice::memchr::memchr_aligned(1, keel::Bytes(reinterpret_cast<const keel::u8*>(b.data()), b.size()));
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void glibc_memchr(benchmark::State& st) {
  std::string b = byte_buffer(size_t(st.range(0)));
  for (auto _ : st) {
    benchmark::DoNotOptimize(b.data());
    const void* r = memchr(b.data(), 1, b.size());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void hesk_memrchr(benchmark::State& st) {
  std::string b = byte_buffer(size_t(st.range(0)));
  // A reverse scan would stop at once on the marker at the end, so it is moved to the front and
  // the whole buffer is crossed again.
  b.back() = ' ';
  b.front() = '\x01';
  for (auto _ : st) {
    benchmark::DoNotOptimize(b.data());
    auto r = keel::slice::memchr::memrchr(1, keel::Bytes(reinterpret_cast<const keel::u8*>(b.data()), b.size()));
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void glibc_memrchr(benchmark::State& st) {
  std::string b = byte_buffer(size_t(st.range(0)));
  b.back() = ' ';
  b.front() = '\x01';
  for (auto _ : st) {
    benchmark::DoNotOptimize(b.data());
    const void* r = memrchr(b.data(), 1, b.size());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

// Lines of 20 to 100 bytes, each with a needle of 3 to 10 bytes: a piece of the line itself
// (found) or of another line (mostly absent).
struct Line {
  std::string text;
  std::string needle;
};

const std::vector<Line>& lines() {
  // Built once, so the four line benchmarks search identical lines and needles.
  static const std::vector<Line> v = [] {
    std::mt19937 rng(11);
    const std::string& t = text();
    std::vector<Line> out;
    for (int i = 0; i < 1024; ++i) {
      // len is 20 to 100, and at stays more than 200 bytes before the end of the text, so substr
      // never comes up short.
      const size_t len = 20 + rng() % 81, at = rng() % (TEXT_SIZE - 200);
      Line l{t.substr(at, len), {}};
      const size_t nlen = 3 + rng() % 8;
      // Half of the needles start inside the line. With len 20 and nlen 10 the offset is 0 to 9,
      // so the needle ends within the line; len - nlen is at least 10, so the modulus is never
      // zero.
      const size_t from = rng() % 2 ? at + rng() % (len - nlen) : rng() % (TEXT_SIZE - 200);
      l.needle = t.substr(from, nlen);
      out.push_back(l);
    }
    return out;
  }();
  return v;
}

void hesk_line_find(benchmark::State& st) {
  const auto& ls = lines();
  // One iteration covers all 1024 lines, so the reported time is for the whole set and the item
  // rate is in lines per second.
  for (auto _ : st)
    for (const Line& l : ls) {
      auto r = keel::str::find(keel::Str(l.text.data(), l.text.size()), keel::Str(l.needle.data(), l.needle.size()));
      benchmark::DoNotOptimize(r);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(ls.size()));
}

void hesk_line_contains(benchmark::State& st) {
  const auto& ls = lines();
  for (auto _ : st)
    for (const Line& l : ls) {
      bool r = keel::str::contains(keel::Str(l.text.data(), l.text.size()), keel::Str(l.needle.data(), l.needle.size()));
      benchmark::DoNotOptimize(r);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(ls.size()));
}

void string_view_line_find(benchmark::State& st) {
  const auto& ls = lines();
  for (auto _ : st)
    for (const Line& l : ls) {
      size_t r = std::string_view(l.text).find(std::string_view(l.needle));
      benchmark::DoNotOptimize(r);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(ls.size()));
}

void string_view_line_contains(benchmark::State& st) {
  const auto& ls = lines();
  for (auto _ : st)
    for (const Line& l : ls) {
      bool r = std::string_view(l.text).find(std::string_view(l.needle)) != std::string_view::npos;
      benchmark::DoNotOptimize(r);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(ls.size()));
}

int register_all() {
  benchmark::RegisterBenchmark("hesk/line_find", hesk_line_find);
  benchmark::RegisterBenchmark("string_view/line_find", string_view_line_find);
  benchmark::RegisterBenchmark("hesk/line_contains", hesk_line_contains);
  benchmark::RegisterBenchmark("string_view/line_contains", string_view_line_contains);
  for (int i = 0; i < CASE_COUNT; ++i) {
    // RatioReporter splits a name at its first slash, so the part after it must be the same for
    // hesk and its peers to be compared.
    std::string name = std::string("find_all_") + CASE_NAMES[i];
    benchmark::RegisterBenchmark(("hesk/" + name).c_str(), hesk_find_all, i);
    benchmark::RegisterBenchmark(("memmem/" + name).c_str(), memmem_find_all, i);
    benchmark::RegisterBenchmark(("string_view/" + name).c_str(), string_view_find_all, i);
  }
  for (long size : {64L, 4096L, 1L << 20}) {
    std::string suffix = "_" + std::to_string(size);
    // The library appends the argument to the name, giving "hesk/memchr_64/64". The peer gets the
    // same ending, so the pair still matches.
    benchmark::RegisterBenchmark(("hesk/memchr" + suffix).c_str(), hesk_memchr)->Arg(size);
    benchmark::RegisterBenchmark(("glibc/memchr" + suffix).c_str(), glibc_memchr)->Arg(size);
    benchmark::RegisterBenchmark(("hesk/memrchr" + suffix).c_str(), hesk_memrchr)->Arg(size);
    benchmark::RegisterBenchmark(("glibc/memrchr" + suffix).c_str(), glibc_memrchr)->Arg(size);
  }
  return 0;
}
// The initializer runs register_all before main, so the benchmarks are known by the time main runs
// them.
const int REGISTERED = register_all();

}  // namespace
