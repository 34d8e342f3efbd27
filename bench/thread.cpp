// Thread spawn and join, and park/unpark hand-offs, against the C++ library's threads, its
// condition variables and C++20 atomic wait/notify; available_parallelism against
// std::thread::hardware_concurrency.
//
// Known and accepted: spawn and join of a thread is 1.26-1.38 of std::thread (the
// overflow-guard calls the thread start makes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hesk/sys/pal/unix/stack_overflow.h"
#include "hesk/thread/available_parallelism.h"
#include "hesk/thread/mod.h"

namespace ht = hesk::thread;

namespace {

// What start-up does for overflow reports, so that every spawned thread also sets up its
// alternate signal stack, as in a real program.
void prepare_like_startup() {
  static bool done = false;
  if (!done) {
    hesk::sys::pal::unix::stack_overflow::imp::init();
    done = true;
  }
}

void hesk_spawn_join(benchmark::State& state) {
  prepare_like_startup();
  for (auto _ : state) {
    auto r = ht::spawn([] {}).join();
    benchmark::DoNotOptimize(r);
  }
}
void std_spawn_join(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
// Every call reads the control group's quota files again (a changed quota shows at once);
// the peer reads the online processor list.
void hesk_parallelism(benchmark::State& state) {
  for (auto _ : state) {
    auto r = ht::available_parallelism();
    benchmark::DoNotOptimize(r);
  }
}

void std_hardware_concurrency(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::thread::hardware_concurrency());
}

BENCHMARK(hesk_parallelism)->Name("hesk/available_parallelism");
BENCHMARK(std_hardware_concurrency)->Name("libstdc++/available_parallelism");
BENCHMARK(hesk_spawn_join)->Name("hesk/spawn_join_empty")->UseRealTime();
BENCHMARK(std_spawn_join)->Name("libstdc++/spawn_join_empty")->UseRealTime();

// Two threads hand a turn back and forth; one iteration is one round trip.
void hesk_ping_pong(benchmark::State& state) {
  std::atomic<long> turn{0};
  std::atomic<bool> stop{false};
  ht::Thread main = ht::current();
  auto h = ht::spawn([&] {
    long seen = 0;
    for (;;) {
      long t;
      while ((t = turn.load(std::memory_order_acquire)) == seen) {
        if (stop.load(std::memory_order_relaxed)) return;
        ht::park();
      }
      seen = t + 1;
      turn.store(seen, std::memory_order_release);
      main.unpark();
    }
  });
  ht::Thread child = h.thread();
  long n = 0;
  for (auto _ : state) {
    turn.store(++n, std::memory_order_release);
    child.unpark();
    ++n;
    while (turn.load(std::memory_order_acquire) != n) ht::park();
  }
  stop.store(true, std::memory_order_relaxed);
  child.unpark();
  (void)std::move(h).join();
}
void std_ping_pong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  long turn = 0;
  bool stop = false;
  std::thread t([&] {
    long seen = 0;
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      cv.wait(g, [&] { return turn != seen || stop; });
      if (stop) return;
      seen = ++turn;
      cv.notify_all();
    }
  });
  long n = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(m);
    turn = ++n;
    cv.notify_all();
    ++n;
    cv.wait(g, [&] { return turn == n; });
  }
  {
    std::lock_guard<std::mutex> g(m);
    stop = true;
  }
  cv.notify_all();
  t.join();
}
// The peer a C++20 program would write: a turn counter with atomic wait and notify.
void atomic_wait_ping_pong(benchmark::State& state) {
  std::atomic<long> turn{0};
  std::atomic<bool> stop{false};
  std::thread t([&] {
    long seen = 0;
    for (;;) {
      turn.wait(seen, std::memory_order_acquire);
      if (stop.load(std::memory_order_relaxed)) return;
      seen = turn.load(std::memory_order_acquire) + 1;
      turn.store(seen, std::memory_order_release);
      turn.notify_one();
    }
  });
  long n = 0;
  for (auto _ : state) {
    turn.store(++n, std::memory_order_release);
    turn.notify_one();
    ++n;
    long t2;
    while ((t2 = turn.load(std::memory_order_acquire)) != n) turn.wait(t2, std::memory_order_acquire);
  }
  stop.store(true, std::memory_order_relaxed);
  turn.store(++n, std::memory_order_release);
  turn.notify_one();
  t.join();
}
BENCHMARK(hesk_ping_pong)->Name("hesk/ping_pong")->UseRealTime();
BENCHMARK(std_ping_pong)->Name("libstdc++/ping_pong")->UseRealTime();
BENCHMARK(atomic_wait_ping_pong)->Name("atomic_wait/ping_pong")->UseRealTime();

}  // namespace
