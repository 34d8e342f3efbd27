// A panic caught at a boundary against a C++ exception caught by catch(...): the same depth
// of frames, each with a destructor to run on the way out.
#include <benchmark/benchmark.h>

#include "hesk/panic.h"
#include "keel/panicking.h"

namespace {

constexpr int DEPTH = 8;

struct Guard {
  int* drops;
  ~Guard() { ++*drops; }
};

template <class Raise>
__attribute__((noinline)) void descend(int depth, int* drops, const Raise& raise) {
  Guard g{drops};
  if (depth == 0) raise();
  else descend(depth - 1, drops, raise);
  benchmark::DoNotOptimize(&g);
}

void BM_hesk_panic(benchmark::State& state) {
  hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {});
  int drops = 0;
  for (auto _ : state) {
    auto r = hesk::panic::catch_unwind([&] { descend(DEPTH, &drops, [] { keel::panicking::panic("unwinding"); }); });
    benchmark::DoNotOptimize(r.is_err());
  }
  (void)hesk::panic::take_hook();
  if (drops != int(state.iterations()) * (DEPTH + 1)) state.SkipWithError("destructors did not run");
}

void BM_cxx_throw(benchmark::State& state) {
  int drops = 0;
  for (auto _ : state) {
    bool caught = false;
    try {
      descend(DEPTH, &drops, [] { throw 1; });
    } catch (...) {
      caught = true;
    }
    benchmark::DoNotOptimize(caught);
  }
  if (drops != int(state.iterations()) * (DEPTH + 1)) state.SkipWithError("destructors did not run");
}

}  // namespace

BENCHMARK(BM_hesk_panic)->Name("hesk/unwind_depth8");
BENCHMARK(BM_cxx_throw)->Name("libstdc++/unwind_depth8");
