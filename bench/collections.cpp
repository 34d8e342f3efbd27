// Sorting and the ordered map: hesk's stable sort against std::stable_sort, its unstable sort
// against std::sort (u64 and 32-byte records; random, sorted, reversed and few-unique input of
// 10^3, 10^5 and 10^7 elements, each sort on an input of its own, the small ones timed in
// batches), and BTreeMap against std::map and absl::btree_map (insert, lookup, iterate and
// remove of 10^6 u64 keys).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc/collections/btree/map.h"
#include "alloc/slice.h"

#if HESK_BENCH_ABSL
#include "absl/container/btree_map.h"
#endif

namespace {

using u64 = keel::u64;

struct Record {
  u64 key;
  u64 payload[3];
};

enum Pattern { RANDOM, SORTED, REVERSED, FEW_UNIQUE };
const char* const PATTERN_NAMES[] = {"random", "sorted", "reversed", "few_unique"};

// The keys of one input of the pattern, drawn from rng where the pattern is random.
void fill_keys(std::vector<u64>& k, Pattern p, std::mt19937_64& rng) {
  size_t n = k.size();
  for (size_t i = 0; i < n; ++i) {
    switch (p) {
      case RANDOM: k[i] = rng(); break;
      case SORTED: k[i] = i; break;
      case REVERSED: k[i] = n - i; break;
      case FEW_UNIQUE: k[i] = rng() % 16; break;
    }
  }
}

std::vector<u64> make_keys(Pattern p, size_t n) {
  std::mt19937_64 rng(12345 + n);
  std::vector<u64> k(n);
  fill_keys(k, p, rng);
  return k;
}

template <class T>
T element(u64 key) {
  if constexpr (std::is_same_v<T, u64>) return key;
  else return Record{key, {key, ~key, 0}};
}
template <class T>
u64 key_of(const T& v) {
  if constexpr (std::is_same_v<T, u64>) return v;
  else return v.key;
}

enum Impl { HESK_STABLE, STD_STABLE, HESK_UNSTABLE, STD_UNSTABLE };

// Inputs smaller than this are sorted in batches of copies of about this size together, so that
// each timed region holds several sorts: pausing and resuming the clock costs about as much as
// sorting 10^3 elements. The batch stays within the second-level cache.
constexpr size_t BATCH_BYTES = 256 * 1024;

// Every sort gets an input of its own, drawn afresh before each timed region (the same sequence
// of inputs for hesk and its peer). Sorting one random input over and over would let the branch
// predictor learn the outcome of every comparison: about 0.02 mispredicted branches per element
// instead of several, which measures a replay rather than a random input.
template <class T>
void bench_sort(benchmark::State& state, Impl impl, Pattern p, size_t n) {
  std::mt19937_64 rng(12345 + n);
  std::vector<u64> keys(n);
  const size_t batch = n * sizeof(T) < BATCH_BYTES ? BATCH_BYTES / (n * sizeof(T)) : 1;
  std::vector<std::vector<T>> work(batch, std::vector<T>(n));
  auto less = [](const T& a, const T& b) { return key_of(a) < key_of(b); };
  for (auto _ : state) {
    state.PauseTiming();
    for (std::vector<T>& w : work) {
      fill_keys(keys, p, rng);
      for (size_t i = 0; i < n; ++i) w[i] = element<T>(keys[i]);
    }
    state.ResumeTiming();
    for (std::vector<T>& w : work) {
      switch (impl) {
        case HESK_STABLE: alloc::slice::sort(w, less); break;
        case STD_STABLE: std::stable_sort(w.begin(), w.end(), less); break;
        case HESK_UNSTABLE: keel::slice::sort_unstable(w, less); break;
        case STD_UNSTABLE: std::sort(w.begin(), w.end(), less); break;
      }
      benchmark::DoNotOptimize(w.data());
    }
  }
  state.counters["sorts"] = double(batch);
  state.SetItemsProcessed(int64_t(state.iterations() * batch * n));
}

void register_sorts() {
  for (size_t n : {size_t(1000), size_t(100000), size_t(10000000)}) {
    for (int p = 0; p < 4; ++p) {
      for (int t = 0; t < 2; ++t) {
        std::string c = std::string(t == 0 ? "u64" : "rec32") + "/" + PATTERN_NAMES[p] + "/" + std::to_string(n);
        struct Entry {
          const char* impl;
          const char* kind;
          Impl id;
        };
        for (Entry e : {Entry{"hesk", "stable", HESK_STABLE}, Entry{"std_stable_sort", "stable", STD_STABLE},
                        Entry{"hesk", "unstable", HESK_UNSTABLE}, Entry{"std_sort", "unstable", STD_UNSTABLE}}) {
          std::string name = std::string(e.impl) + "/" + e.kind + "/" + c;
          auto* b = t == 0 ? benchmark::RegisterBenchmark(name.c_str(), bench_sort<u64>, e.id, Pattern(p), n)
                           : benchmark::RegisterBenchmark(name.c_str(), bench_sort<Record>, e.id, Pattern(p), n);
          b->Unit(benchmark::kMicrosecond);
          if (n >= 10000000) b->Iterations(2);
        }
      }
    }
  }
}

// The map operations over one set of 10^6 random keys.
constexpr size_t MAP_KEYS = 1000000;

const std::vector<u64>& map_keys() {
  static const std::vector<u64> k = [] {
    std::vector<u64> v = make_keys(RANDOM, MAP_KEYS);
    return v;
  }();
  return k;
}

struct HeskMap {
  alloc::collections::BTreeMap<u64, u64> m;
  void insert(u64 k, u64 v) { m.insert(k, v); }
  bool contains(u64 k) const { return m.get(k) != nullptr; }
  u64 sum() const {
    u64 s = 0;
    for (auto [k, v] : m) s += k ^ v;
    return s;
  }
  void erase(u64 k) { (void)m.remove(k); }
};
template <class M>
struct StdLikeMap {
  M m;
  void insert(u64 k, u64 v) { m.insert_or_assign(k, v); }
  bool contains(u64 k) const { return m.find(k) != m.end(); }
  u64 sum() const {
    u64 s = 0;
    for (const auto& [k, v] : m) s += k ^ v;
    return s;
  }
  void erase(u64 k) { m.erase(k); }
};

template <class M>
void fill(M& m) {
  for (u64 k : map_keys()) m.insert(k, k + 1);
}

template <class M>
void bench_insert(benchmark::State& state) {
  for (auto _ : state) {
    M m;
    fill(m);
    benchmark::DoNotOptimize(&m);
    state.PauseTiming();
    { M drop = std::move(m); }
    state.ResumeTiming();
  }
}
template <class M>
void bench_lookup(benchmark::State& state) {
  M m;
  fill(m);
  std::vector<u64> probe = map_keys();
  std::shuffle(probe.begin(), probe.end(), std::mt19937_64(7));
  for (auto _ : state) {
    size_t hits = 0;
    for (u64 k : probe) hits += m.contains(k);
    benchmark::DoNotOptimize(hits);
  }
}
// Keys next to the stored ones: absent (random 64-bit keys are far apart), and each search
// ends in the leaf where its neighbour is.
template <class M>
void bench_lookup_miss(benchmark::State& state) {
  M m;
  fill(m);
  std::vector<u64> probe = map_keys();
  for (u64& k : probe) k += 1;
  std::shuffle(probe.begin(), probe.end(), std::mt19937_64(9));
  for (auto _ : state) {
    size_t hits = 0;
    for (u64 k : probe) hits += m.contains(k);
    benchmark::DoNotOptimize(hits);
  }
}
template <class M>
void bench_iterate(benchmark::State& state) {
  M m;
  fill(m);
  for (auto _ : state) benchmark::DoNotOptimize(m.sum());
}
template <class M>
void bench_remove(benchmark::State& state) {
  std::vector<u64> order = map_keys();
  std::shuffle(order.begin(), order.end(), std::mt19937_64(8));
  for (auto _ : state) {
    state.PauseTiming();
    M m;
    fill(m);
    state.ResumeTiming();
    for (u64 k : order) m.erase(k);
    benchmark::DoNotOptimize(&m);
  }
}

template <class M>
void register_map(const char* impl) {
  std::string p = std::string(impl) + "/map/";
  benchmark::RegisterBenchmark((p + "insert/1000000").c_str(), bench_insert<M>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((p + "lookup/1000000").c_str(), bench_lookup<M>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((p + "lookup_miss/1000000").c_str(), bench_lookup_miss<M>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((p + "iterate/1000000").c_str(), bench_iterate<M>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((p + "remove/1000000").c_str(), bench_remove<M>)->Unit(benchmark::kMillisecond);
}

const int registered = [] {
  register_sorts();
  register_map<HeskMap>("hesk");
  register_map<StdLikeMap<std::map<u64, u64>>>("std_map");
#if HESK_BENCH_ABSL
  register_map<StdLikeMap<absl::btree_map<u64, u64>>>("absl_btree_map");
#endif
  return 0;
}();

}  // namespace
