// The unbounded channel case of bench_channel, one line per iteration: its time, the time the
// first producer finished, and the processors the first producer and the consumer ran on at
// the start and at the end. With PINGPONG set, the two threads first measure the time of one
// cache-line transfer between them. WORK=n gives each producer about n*30 ns of arithmetic
// before each message, a producer slower than the consumer. Built with the bench flavour:
//   taskset -c 8-9 build/bench/bench/probe_channel_trace PRODUCERS ITERATIONS
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "hesk/sync/mpsc.h"

namespace {

using Clock = std::chrono::steady_clock;

double us_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

alignas(128) std::atomic<long> flag{0};
constexpr long PING_ROUNDS = 4000;

}  // namespace

int main(int argc, char** argv) {
  const int producers = argc > 1 ? std::atoi(argv[1]) : 1;
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 100;
  const bool ping = std::getenv("PINGPONG") != nullptr;
  const int work = std::getenv("WORK") ? std::atoi(std::getenv("WORK")) : 0;
  const long total = 40000 / producers * producers;
  std::vector<double> times;
  for (int it = 0; it < iterations; ++it) {
    auto [tx, rx] = hesk::sync::mpmc::channel<long>();
    std::atomic<int> p_start{-1}, p_end{-1};
    Clock::time_point p_done;
    flag.store(0);
    Clock::time_point t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, tx, p, n = total / producers]() mutable {
        if (p == 0 && ping) {
          for (long i = 1; i < 2 * PING_ROUNDS; i += 2) {
            while (flag.load() != i) {
            }
            flag.store(i + 1);
          }
        }
        if (p == 0) p_start = sched_getcpu();
        for (long i = 0; i < n; ++i) {
          unsigned long x = static_cast<unsigned long>(i);
          for (int k = 0; k < work * 26; ++k) {
            x = x * 3 + 1;
            __asm__ volatile("" : "+r"(x));
          }
          (void)tx.send(i);
        }
        if (p == 0) {
          p_end = sched_getcpu();
          p_done = Clock::now();
        }
      });
    }
    double transfer_ns = 0;
    if (ping) {
      // The first rounds wait for the producer to start; the second half is timed.
      Clock::time_point a;
      for (long i = 0; i < 2 * PING_ROUNDS; i += 2) {
        if (i == PING_ROUNDS) a = Clock::now();
        flag.store(i + 1);
        while (flag.load() != i + 2) {
        }
      }
      transfer_ns = us_between(a, Clock::now()) * 1000 / PING_ROUNDS;
      t0 = Clock::now();
    }
    int c_start = sched_getcpu();
    long sum = 0;
    for (long i = 0; i < total; ++i) sum += rx.recv().value();
    int c_end = sched_getcpu();
    Clock::time_point t1 = Clock::now();
    for (auto& t : threads) t.join();
    times.push_back(us_between(t0, t1));
    std::printf("%4d %7.0f us  producer done %7.0f us  producer cpu %2d->%2d  consumer cpu %2d->%2d  transfer %5.0f ns\n",
                it, times.back(), us_between(t0, p_done), p_start.load(), p_end.load(), c_start, c_end, transfer_ns);
    if (sum != total / producers * (total / producers - 1) / 2 * producers) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("min %.0f p25 %.0f median %.0f p75 %.0f max %.0f us\n", times.front(), times[times.size() / 4],
              times[times.size() / 2], times[times.size() * 3 / 4], times.back());
}
