// The stable and the unstable sort: every length up to 100 and the thresholds on sorted,
// reversed, few-unique and random input against the C++ library's sorts; comparisons that
// are inconsistent or that panic leave every element exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alloc/slice.h"
#include "alloc/vec.h"
#include "unit/expect_panic.h"

using keel::u64;
using keel::usize;

template <>
struct keel::slice::sort::IsTriviallyRelocatable<std::unique_ptr<int>> : std::true_type {};
namespace {
struct Boxed;
}
template <>
struct keel::slice::sort::IsTriviallyRelocatable<Boxed> : std::true_type {};

namespace {

// A 32-byte record: the key, its original position, and padding.
struct Record {
  u64 key;
  u64 seq;
  u64 pad[2];
  friend bool operator==(const Record& a, const Record& b) { return a.key == b.key && a.seq == b.seq; }
};
// A 16-byte record (the size that takes the 8-element network).
struct Pair16 {
  u64 key;
  u64 seq;
  friend bool operator==(const Pair16&, const Pair16&) = default;
};

enum class Pattern { Sorted, Reversed, FewUnique, Random, Sawtooth };
const Pattern PATTERNS[] = {Pattern::Sorted, Pattern::Reversed, Pattern::FewUnique, Pattern::Random, Pattern::Sawtooth};

std::vector<u64> keys(Pattern p, usize n, std::mt19937_64& rng) {
  std::vector<u64> k(n);
  for (usize i = 0; i < n; ++i) {
    switch (p) {
      case Pattern::Sorted: k[i] = i; break;
      case Pattern::Reversed: k[i] = n - i; break;
      case Pattern::FewUnique: k[i] = rng() % 4; break;
      case Pattern::Random: k[i] = rng(); break;
      case Pattern::Sawtooth: k[i] = (n - i) / 3 % 17; break;  // descending with equal neighbours
    }
  }
  return k;
}

template <class R>
std::vector<R> records(const std::vector<u64>& k) {
  std::vector<R> v(k.size());
  for (usize i = 0; i < k.size(); ++i) {
    v[i] = R{};
    v[i].key = k[i];
    v[i].seq = i;
  }
  return v;
}

std::vector<usize> lengths() {
  std::vector<usize> n;
  for (usize i = 0; i <= 100; ++i) n.push_back(i);
  for (usize i : {127, 128, 129, 170, 171, 256, 257, 1000, 4096, 4097, 20000}) n.push_back(i);
  return n;
}

template <class R>
void check_both_sorts() {
  std::mt19937_64 rng(42);
  auto by_key = [](const R& a, const R& b) { return a.key < b.key; };
  for (Pattern p : PATTERNS) {
    for (usize n : lengths()) {
      SCOPED_TRACE(testing::Message() << "pattern " << int(p) << ", length " << n);
      std::vector<R> input = records<R>(keys(p, n, rng));
      std::vector<R> want = input;
      std::stable_sort(want.begin(), want.end(), by_key);

      std::vector<R> stable = input;
      alloc::slice::sort(stable, by_key);
      ASSERT_EQ(stable, want);

      std::vector<R> unstable = input;
      alloc::slice::sort_unstable(unstable, by_key);
      for (usize i = 0; i < n; ++i) ASSERT_EQ(unstable[i].key, want[i].key);
      std::sort(unstable.begin(), unstable.end(), [](const R& a, const R& b) { return a.seq < b.seq; });
      ASSERT_EQ(unstable, input);  // a permutation of the input
    }
  }
}

TEST(Sort, EveryLengthAndPatternMatchesTheLibrarySorts) {
  check_both_sorts<Record>();
  check_both_sorts<Pair16>();
  std::mt19937_64 rng(1);
  for (usize n : lengths()) {
    std::vector<u64> v = keys(Pattern::Random, n, rng), want = v;
    std::sort(want.begin(), want.end());
    std::vector<u64> s = v;
    alloc::slice::sort(s);
    ASSERT_EQ(s, want) << n;
    keel::slice::sort_unstable(v);
    ASSERT_EQ(v, want) << n;
  }
}

// Sorted and strictly descending inputs are found as one run: n - 1 comparisons.
TEST(Sort, PresortedInputCostsOneComparisonPerElement) {
  for (usize n : {5, 20, 21, 100, 5000}) {
    for (bool descending : {false, true}) {
      if (descending && n <= 20) continue;  // insertion sort below the threshold
      std::vector<u64> asc(n), desc(n);
      for (usize i = 0; i < n; ++i) asc[i] = i, desc[i] = n - 1 - i;
      usize count = 0;
      auto counting = [&count](u64 a, u64 b) { return ++count, a < b; };
      std::vector<u64> v = descending ? desc : asc;
      alloc::slice::sort(v, counting);
      EXPECT_EQ(count, n - 1) << n << descending;
      EXPECT_EQ(v, asc);
      count = 0;
      v = descending ? desc : asc;
      keel::slice::sort_unstable(v, counting);
      EXPECT_EQ(count, n - 1) << n << descending;
      EXPECT_EQ(v, asc);
    }
  }
}

std::vector<std::unique_ptr<int>> owned(usize n) {
  std::vector<std::unique_ptr<int>> v;
  for (usize i = 0; i < n; ++i) v.push_back(std::make_unique<int>(int((i * 7919) % n)));
  return v;
}

// Every element is still there once: a duplicate would be freed twice, a lost one leaks
// (both reported by AddressSanitizer), and the values are checked as a multiset.
void expect_same_elements(const std::vector<std::unique_ptr<int>>& v, usize n) {
  std::vector<int> seen;
  for (const auto& p : v) {
    ASSERT_NE(p, nullptr);
    seen.push_back(*p);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<int> want;
  for (usize i = 0; i < n; ++i) want.push_back(int((i * 7919) % n));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
}

using PtrLess = bool (*)(const std::unique_ptr<int>&, const std::unique_ptr<int>&);

TEST(Sort, InconsistentComparisonsKeepEveryElement) {
  std::mt19937 rng(3);
  auto random_order = [&rng](const std::unique_ptr<int>&, const std::unique_ptr<int>&) { return rng() % 2 == 0; };
  auto always = [](const std::unique_ptr<int>&, const std::unique_ptr<int>&) { return true; };
  auto never_less_but_one = [](const std::unique_ptr<int>& a, const std::unique_ptr<int>& b) {
    return *a % 3 == 0 && *b % 3 != 0;  // not transitive in its equivalence
  };
  bool saw_order_panic = false;
  for (usize n : {2, 7, 16, 21, 33, 64, 65, 300, 5000}) {
    for (int which = 0; which < 3; ++which) {
      for (bool stable : {true, false}) {
        auto v = owned(n);
        auto run = [&](auto cmp) {
          if (stable) alloc::slice::sort(v, cmp);
          else keel::slice::sort_unstable(v, cmp);
        };
        hesk_test::PanicRecord r = hesk_test::capture_panic([&] {
          if (which == 0) run(random_order);
          else if (which == 1) run(always);
          else run(never_less_but_one);
        });
        if (r.panicked) {
          EXPECT_EQ(r.message, "user-provided comparison function does not correctly implement a total order");
          saw_order_panic = true;
        }
        expect_same_elements(v, n);
      }
    }
  }
  EXPECT_TRUE(saw_order_panic);
}

TEST(Sort, APanickingComparisonKeepsEveryElement) {
  for (usize n : {3, 20, 21, 32, 33, 100, 1000, 6000}) {
    for (usize after : {usize(0), usize(1), n / 2, n * 3}) {
      for (bool stable : {true, false}) {
        auto v = owned(n);
        usize calls = 0;
        auto cmp = [&](const std::unique_ptr<int>& a, const std::unique_ptr<int>& b) {
          if (calls++ == after) hesk::panic::panic<"comparison gave up">();
          return *a < *b;
        };
        hesk_test::PanicRecord r = hesk_test::capture_panic([&] {
          if (stable) alloc::slice::sort(v, cmp);
          else keel::slice::sort_unstable(v, cmp);
        });
        EXPECT_TRUE(r.panicked || calls <= after);
        expect_same_elements(v, n);
        if (!r.panicked) EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](auto& a, auto& b) { return *a < *b; }));
      }
    }
  }
}

// An element with its own moves (so not moved bytewise) that owns its key on the heap; a
// moved-from one owns none. `live` counts the keys.
struct Owned {
  static inline long live = 0;
  int* key = nullptr;
  explicit Owned(int k) : key(new int(k)) { ++live; }
  Owned(Owned&& o) noexcept : key(std::exchange(o.key, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      key = std::exchange(o.key, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }
  void reset() {
    if (key) --live;
    delete key;
    key = nullptr;
  }
  int value() const { return key ? *key : -1; }
};

// The same key owned through a pointer that the sorts may move bytewise (through scratch).
struct Boxed {
  std::unique_ptr<int> key;
  explicit Boxed(int k) : key(new int(k)) {}
  int value() const { return key ? *key : -1; }
};

// A string long enough to live on the heap, ending in its key.
struct Text {
  std::string s;
  explicit Text(int k) : s(std::string(24, 'k') + std::to_string(k)) {}
  int value() const { return s.size() > 24 ? std::stoi(s.substr(24)) : -1; }
};

// Every sort (the stable and the unstable one, and the heapsort fallback on its own) leaves
// each element exactly once when the comparison panics after any number of calls.
template <class E>
void panic_at_every_point_keeps_each_element() {
  std::mt19937 rng(11);
  for (usize n : {2, 3, 4, 7, 8, 16, 20, 21, 32, 33, 64, 65, 300}) {
    std::vector<int> keys(n);
    for (usize i = 0; i < n; ++i) keys[i] = int(i % (n / 2 + 1));  // with repeats
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<int> want = keys;
    std::sort(want.begin(), want.end());
    for (int algo = 0; algo < 3; ++algo) {
      auto sort = [&](std::vector<E>& v, auto& cmp) {
        if (algo == 0) alloc::slice::sort(v, cmp);
        else if (algo == 1) keel::slice::sort_unstable(v, cmp);
        else keel::slice::sort::unstable::heapsort(v.data(), v.size(), cmp);
      };
      auto make = [&] {
        std::vector<E> v;
        for (int k : keys) v.emplace_back(k);
        return v;
      };
      usize total = 0;
      auto count = [&](const E& a, const E& b) { return ++total, a.value() < b.value(); };
      {
        std::vector<E> v = make();
        sort(v, count);
      }
      usize step = total <= 300 ? 1 : total / 150;
      for (usize after = 0; after < total; after += step) {
        SCOPED_TRACE(testing::Message() << "length " << n << ", algorithm " << algo << ", panic at comparison "
                                        << after);
        std::vector<E> v = make();
        usize calls = 0;
        auto cmp = [&](const E& a, const E& b) {
          if (calls++ == after) hesk::panic::panic<"comparison gave up">();
          return a.value() < b.value();
        };
        hesk_test::PanicRecord r = hesk_test::capture_panic([&] { sort(v, cmp); });
        ASSERT_TRUE(r.panicked);
        std::vector<int> got;
        for (const E& e : v) got.push_back(e.value());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want);
      }
    }
  }
}

TEST(Sort, APanickingComparisonAtAnyPointKeepsEveryElement) {
  panic_at_every_point_keeps_each_element<Owned>();
  EXPECT_EQ(Owned::live, 0);
  panic_at_every_point_keeps_each_element<Text>();
  panic_at_every_point_keeps_each_element<Boxed>();
}

// Types that cannot be moved bytewise (a string with its buffer inside) take the move-based
// paths.
TEST(Sort, ElementsThatOwnInteriorPointers) {
  std::mt19937 rng(9);
  for (usize n : {0, 1, 20, 21, 33, 500}) {
    std::vector<std::string> v;
    for (usize i = 0; i < n; ++i) v.push_back(std::to_string(rng() % 50) + (i % 2 ? "" : std::string(30, 'y')));
    std::vector<std::string> want = v;
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    std::vector<std::string> s = v;
    alloc::slice::sort_by_key(s, [](const std::string& x) { return x.size(); });
    EXPECT_EQ(s, want);
    std::sort(want.begin(), want.end());
    keel::slice::sort_unstable(v);
    EXPECT_EQ(v, want);
  }
}

TEST(Sort, ContiguousRangesOfTheLibrary) {
  alloc::Vec<int> v;
  for (int x : {5, 3, 9, 1, 7}) v.push(x);
  alloc::slice::sort(v, std::ranges::greater{});
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{9, 7, 5, 3, 1}));
  keel::slice::sort_unstable_by(v.as_mut_slice());
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{1, 3, 5, 7, 9}));
  std::array<int, 4> a{4, 2, 3, 1};
  alloc::slice::sort_by(keel::Slice<int>(a.data(), 2));
  EXPECT_EQ(a, (std::array<int, 4>{2, 4, 3, 1}));
  keel::slice::sort_unstable_by_key(a, [](int x) { return -x; });
  EXPECT_EQ(a, (std::array<int, 4>{4, 3, 2, 1}));
}

}  // namespace

// The exact behaviour of both sorts, not just a sorted result: the sequence of comparisons
// (which elements are compared, in which order) and the final order, equal elements included,
// are folded into one digest per case and must match the digests of the reference build. The
// unstable sort's order of equal elements is relied on by the symbol tables, and any change to
// the inner loops that keeps the algorithm must keep these digests.
namespace order_digest {

struct Key8 {
  keel::u32 key;
  keel::u32 seq;
};
using Key16 = Pair16;
using Key32 = Record;

struct Digest {
  u64 h = 0xcbf29ce484222325;
  void add(u64 x) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((x >> (8 * i)) & 0xff)) * 0x100000001b3;
  }
};

enum class Algo { Stable, Unstable, UnstableLimit1, Heapsort };

template <class R>
std::pair<u64, u64> run(Algo algo, Pattern p, std::mt19937_64& rng) {
  Digest cmps, order;
  for (usize n : {21, 32, 33, 48, 64, 65, 100, 257, 1000, 5000}) {
    std::vector<u64> k = keys(p, n, rng);
    std::vector<R> v(n);
    for (usize i = 0; i < n; ++i) v[i] = R{}, v[i].key = decltype(R::key)(k[i]), v[i].seq = decltype(R::seq)(i);
    auto is_less = [&cmps](const R& a, const R& b) {
      cmps.add(u64(a.seq) << 32 | u64(b.seq));
      return a.key < b.key;
    };
    switch (algo) {
      case Algo::Stable: alloc::slice::sort(v, is_less); break;
      case Algo::Unstable: keel::slice::sort_unstable(v, is_less); break;
      case Algo::UnstableLimit1:
        keel::slice::sort::unstable::quicksort::quicksort(v.data(), n, static_cast<const R*>(nullptr), 1, is_less);
        break;
      case Algo::Heapsort: keel::slice::sort::unstable::heapsort(v.data(), n, is_less); break;
    }
    for (const R& r : v) order.add(r.seq);
  }
  return {cmps.h, order.h};
}

struct Case {
  Algo algo;
  Pattern pattern;
  usize element_size;
  u64 comparisons;
  u64 order;
};

// Captured from the reference build.
const Case CASES[] = {
#include "sort_digests.inc"
};

}  // namespace order_digest

TEST(Sort, ComparisonSequenceAndOrderOfEqualElementsAreUnchanged) {
  using namespace order_digest;
  bool print = std::getenv("HESK_PRINT_SORT_DIGESTS") != nullptr;
  for (const Case& c : CASES) {
    std::mt19937_64 rng(7);
    std::pair<u64, u64> got = c.element_size == 8    ? run<Key8>(c.algo, c.pattern, rng)
                              : c.element_size == 16 ? run<Key16>(c.algo, c.pattern, rng)
                                                     : run<Key32>(c.algo, c.pattern, rng);
    if (print) {
      static const char* const ALGOS[] = {"Stable", "Unstable", "UnstableLimit1", "Heapsort"};
      static const char* const NAMES[] = {"Sorted", "Reversed", "FewUnique", "Random", "Sawtooth"};
      std::printf("{Algo::%s, Pattern::%s, %zu, 0x%016llx, 0x%016llx},\n", ALGOS[int(c.algo)],
                  NAMES[int(c.pattern)], c.element_size, (unsigned long long)got.first,
                  (unsigned long long)got.second);
      continue;
    }
    SCOPED_TRACE(testing::Message() << "algorithm " << int(c.algo) << ", pattern " << int(c.pattern) << ", "
                                    << c.element_size << "-byte elements");
    EXPECT_EQ(got.first, c.comparisons);
    EXPECT_EQ(got.second, c.order);
  }
}
