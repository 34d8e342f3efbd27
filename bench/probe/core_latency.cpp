// Core-to-core latency: two threads pinned to a pair of processors hand one cache line back
// and forth; prints, for every ordered pair, the median time of one transfer in nanoseconds.
// Built with the bench flavour:
//   build/bench/bench/probe_core_latency 8 9 10 11
// On a virtual machine the matrix can change from one run to the next, as the host moves the
// virtual processors.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

alignas(128) std::atomic<long> flag{0};

double one_way_ns(int a, int b, long rounds) {
  flag.store(0);
  std::thread echo([&] {
    pin(b);
    for (long i = 1; i < 2 * rounds; i += 2) {
      while (flag.load(std::memory_order_acquire) != i) {
      }
      flag.store(i + 1, std::memory_order_release);
    }
  });
  pin(a);
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < 2 * rounds; i += 2) {
    flag.store(i + 1, std::memory_order_release);
    while (flag.load(std::memory_order_acquire) != i + 2) {
    }
  }
  auto t1 = std::chrono::steady_clock::now();
  echo.join();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(2 * rounds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> cpus;
  for (int i = 1; i < argc; ++i) cpus.push_back(std::atoi(argv[i]));
  if (cpus.size() < 2) {
    std::fprintf(stderr, "usage: %s CPU CPU...\n", argv[0]);
    return 2;
  }
  std::printf("from\\to");
  for (int b : cpus) std::printf("%6d", b);
  std::printf("\n");
  for (int a : cpus) {
    std::printf("%7d", a);
    for (int b : cpus) {
      if (a == b) {
        std::printf("%6s", "-");
        continue;
      }
      double runs[5];
      for (double& r : runs) r = one_way_ns(a, b, 100000);
      std::sort(runs, runs + 5);
      std::printf("%6.0f", runs[2]);
    }
    std::printf("\n");
  }
}
