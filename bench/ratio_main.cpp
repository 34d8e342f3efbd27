// Benchmark main: runs the benchmarks, then prints for each "hesk/<case>" the ratio of its
// time to every "<peer>/<case>" (below 1.0 means hesk is faster).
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
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string name = r.benchmark_name();
      auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (hesk time / peer time; below 1.0 means hesk is faster):\n");
    for (const auto& [bench_case, by_impl] : times_) {
      auto own = by_impl.find("hesk");
      if (own == by_impl.end()) continue;
      for (const auto& [impl, t] : by_impl) {
        if (impl == "hesk" || t <= 0) continue;
        std::printf("  %-40s hesk/%-14s %6.2f\n", bench_case.c_str(), impl.c_str(), own->second / t);
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
