// Benchmark main: runs the benchmarks, then prints for each "hesk/<case>" the ratio of its
// time to every "<peer>/<case>" (below 1.0 means hesk is faster).
//
// With --benchmark_repetitions the ratio is taken between medians of the repetitions (also
// when only aggregates are reported); a single run's own time is used otherwise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      std::string name = r.run_name.str();
      auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      Entry& e = times_[name.substr(slash + 1)][name.substr(0, slash)];
      // A median outranks the repetitions it summarises.
      if (median || !e.median) e = Entry{r.GetAdjustedRealTime(), median};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (hesk time / peer time; below 1.0 means hesk is faster; m = medians):\n");
    for (const auto& [bench_case, by_impl] : times_) {
      auto own = by_impl.find("hesk");
      if (own == by_impl.end()) continue;
      for (const auto& [impl, e] : by_impl) {
        if (impl == "hesk" || e.time <= 0) continue;
        std::printf("  %-40s hesk/%-14s %6.2f%s\n", bench_case.c_str(), impl.c_str(),
                    own->second.time / e.time, own->second.median && e.median ? " m" : "");
      }
    }
  }

 private:
  struct Entry {
    double time = 0;
    bool median = false;
  };
  std::map<std::string, std::map<std::string, Entry>> times_;
};

}  // namespace

// A benchmark file that times whole processes of itself defines this: it runs the child's
// part (after main has started, as a program's own code would) and returns its exit code, or
// returns -1 in the benchmark process.
extern "C" int hesk_bench_child_main(int argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
  if (hesk_bench_child_main) {
    int rc = hesk_bench_child_main(argc, argv);
    if (rc >= 0) return rc;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
