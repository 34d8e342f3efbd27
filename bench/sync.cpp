// Locks, one-time initialisation and per-thread variables against the C++ library's.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <string>

#include "hesk/sync/mutex.h"
#include "hesk/sync/once.h"
#include "hesk/sync/rwlock.h"
#include "hesk/thread/local.h"

namespace {

// Uncontended lock and unlock.
void hesk_mutex_uncontended(benchmark::State& state) {
  static hesk::sync::Mutex<long> m(0);
  for (auto _ : state) {
    // The guard is moved out of the lock result and released at the end of the loop body, so each
    // iteration pays for one lock and one unlock.
    auto g = std::move(m.lock().value());
    *g += 1;
  }
  benchmark::DoNotOptimize(m.get_mut());
}
void std_mutex_uncontended(benchmark::State& state) {
  static std::mutex m;
  static long v = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(m);
    v += 1;
  }
  // Using the total here keeps the compiler from discarding the additions as dead.
  benchmark::DoNotOptimize(v);
}
BENCHMARK(hesk_mutex_uncontended)->Name("hesk/mutex_uncontended");
BENCHMARK(std_mutex_uncontended)->Name("libstdc++/mutex_uncontended");

// Every thread hammers one counter. Each lock sits with its counter in a cache line of its
// own, so neither side's line is shared with the other's or with whatever the linker places
// next to it.
struct alignas(64) HeskCounter {
  hesk::sync::Mutex<long> lock{0};
};
struct alignas(64) StdCounter {
  std::mutex lock;
  long value = 0;
};
// alignas rounds the size up to a multiple of 64, so equality proves that lock and counter fit in
// one line; a larger lock type would make it 128 and stop the build.
static_assert(sizeof(HeskCounter) == 64 && sizeof(StdCounter) == 64);
HeskCounter SHARED_HESK;
StdCounter SHARED_STD;
void hesk_mutex_contended(benchmark::State& state) {
  for (auto _ : state) {
    auto g = std::move(SHARED_HESK.lock.lock().value());
    *g += 1;
  }
}
void std_mutex_contended(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(SHARED_STD.lock);
    SHARED_STD.value += 1;
  }
}
// Each Threads call adds a separate run. Wall time is reported because a thread blocked on the
// lock uses hardly any CPU time.
BENCHMARK(hesk_mutex_contended)->Name("hesk/mutex_contended")->Threads(2)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();
BENCHMARK(std_mutex_contended)->Name("libstdc++/mutex_contended")->Threads(2)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// Read-mostly: one write in sixteen operations.
hesk::sync::RwLock<long> RW_HESK(0);
std::shared_mutex RW_STD;
long RW_STD_VALUE = 0;
void hesk_rwlock_read_mostly(benchmark::State& state) {
  // The counter is local to each thread, so every thread does its own 15 reads and then a write,
  // at i = 16, 32 and so on.
  unsigned i = 0;
  long sum = 0;
  for (auto _ : state) {
    if ((++i & 15) == 0) {
      *RW_HESK.write().value() += 1;
    } else {
      // The temporary guard lives to the end of the full expression, so the value is read while
      // the lock is still held.
      sum += *RW_HESK.read().value();
    }
  }
  benchmark::DoNotOptimize(sum);
}
void std_rwlock_read_mostly(benchmark::State& state) {
  unsigned i = 0;
  long sum = 0;
  for (auto _ : state) {
    if ((++i & 15) == 0) {
      // Declared inside the branch, so that the exclusive lock is dropped before the next
      // iteration asks for either kind.
      std::unique_lock<std::shared_mutex> g(RW_STD);
      RW_STD_VALUE += 1;
    } else {
      std::shared_lock<std::shared_mutex> g(RW_STD);
      sum += RW_STD_VALUE;
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(hesk_rwlock_read_mostly)->Name("hesk/rwlock_read_mostly")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(std_rwlock_read_mostly)->Name("libstdc++/rwlock_read_mostly")->Threads(1)->Threads(4)->UseRealTime();

// The completed one-time gate.
void hesk_once_completed(benchmark::State& state) {
  // Static, so only the very first call runs the closure, even if the function is entered again;
  // runs stays at 1 and the other iterations meet a finished gate.
  static hesk::sync::Once once;
  static int runs = 0;
  for (auto _ : state) {
    once.call_once([] { ++runs; });
    // Makes the compiler assume memory has changed, so the gate's state is loaded anew in each
    // iteration.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(runs);
}
void std_once_completed(benchmark::State& state) {
  static std::once_flag once;
  static int runs = 0;
  for (auto _ : state) {
    std::call_once(once, [] { ++runs; });
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(runs);
}
BENCHMARK(hesk_once_completed)->Name("hesk/once_completed");
BENCHMARK(std_once_completed)->Name("libstdc++/once_completed");

// Per-thread variables that are already alive: one computed at first use, one with a
// destructor.
int first_value() {
  // The barrier keeps this from being folded into a constant. With a constant initialiser CXX_INT
  // would need no first-use check, and that check is part of what is measured.
  benchmark::ClobberMemory();
  return 1;
}
HESK_THREAD_LOCAL(int, LAZY_INT, first_value());
HESK_THREAD_LOCAL(std::string, LAZY_STRING, std::string("per-thread"));
thread_local int CXX_INT = first_value();
// std::string has a non-trivial destructor, so its first use in a thread must also arrange for
// destruction at thread exit.
thread_local std::string CXX_STRING("per-thread");

void hesk_tls_lazy(benchmark::State& state) {
  for (auto _ : state) {
    // The first iteration on a thread may also pay for initialisation; the following ones find the
    // variable alive.
    LAZY_INT.with([](int& v) { v += 1; });
    benchmark::ClobberMemory();
  }
}
void cxx_tls_lazy(benchmark::State& state) {
  for (auto _ : state) {
    CXX_INT += 1;
    benchmark::ClobberMemory();
  }
}
void hesk_tls_with_destructor(benchmark::State& state) {
  for (auto _ : state) {
    // The closure returns the size by value, 10 for this text, so no reference to the string
    // leaves it.
    benchmark::DoNotOptimize(LAZY_STRING.with([](std::string& s) { return s.size(); }));
  }
}
void cxx_tls_with_destructor(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(CXX_STRING.size());
  }
}
BENCHMARK(hesk_tls_lazy)->Name("hesk/tls_lazy");
BENCHMARK(cxx_tls_lazy)->Name("libstdc++/tls_lazy");
BENCHMARK(hesk_tls_with_destructor)->Name("hesk/tls_with_destructor");
BENCHMARK(cxx_tls_with_destructor)->Name("libstdc++/tls_with_destructor");

}  // namespace
