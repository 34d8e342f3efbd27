// Backtrace capture and symbol-table resolution, against glibc's backtrace() and
// backtrace_symbols_fd().
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "backtrace/symbolize.h"
#include "backtrace/trace.h"

namespace lu = hesk::backtrace_vo::backtrace::libunwind;
namespace sym = hesk::backtrace_vo::symbolize;

namespace {

constexpr int DEPTH = 32;

struct Captured {
  uintptr_t ip[64];
  int n;
};

template <class F>
__attribute__((noinline)) void at_depth(int depth, F& f) {
  if (depth > 0) {
    at_depth(depth - 1, f);
    benchmark::ClobberMemory();
  } else {
    f();
  }
}

void BM_hesk_capture(benchmark::State& state) {
  Captured c{};
  auto capture = [&] {
    for (auto _ : state) {
      c.n = 0;
      lu::trace([&](const lu::Frame& f) {
        c.ip[c.n++] = f.ip();
        return c.n < DEPTH;
      });
      benchmark::DoNotOptimize(c);
    }
  };
  at_depth(DEPTH, capture);
}
BENCHMARK(BM_hesk_capture)->Name("hesk/capture_32_frames");

void BM_glibc_capture(benchmark::State& state) {
  void* frames[64];
  auto capture = [&] {
    for (auto _ : state) benchmark::DoNotOptimize(backtrace(frames, DEPTH));
  };
  at_depth(DEPTH, capture);
}
BENCHMARK(BM_glibc_capture)->Name("glibc/capture_32_frames");

// Resolution and printing of the captured frames to /dev/null.
void BM_hesk_resolve_print(benchmark::State& state) {
  Captured c{};
  auto capture = [&] {
    c.n = 0;
    lu::trace([&](const lu::Frame& f) {
      c.ip[c.n++] = f.ip();
      return c.n < DEPTH;
    });
  };
  at_depth(DEPTH, capture);
  int fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    for (int i = 0; i < c.n; ++i) {
      sym::resolve(c.ip[i], [&](const sym::Symbol& s) {
        if (s.name) (void)!write(fd, s.name->ptr, s.name->len);
        (void)!write(fd, "\n", 1);
      });
    }
  }
  close(fd);
}
BENCHMARK(BM_hesk_resolve_print)->Name("hesk/resolve_print_32_frames");

void BM_glibc_resolve_print(benchmark::State& state) {
  void* frames[64];
  int n = 0;
  auto capture = [&] { n = backtrace(frames, DEPTH); };
  at_depth(DEPTH, capture);
  int fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) backtrace_symbols_fd(frames, n, fd);
  close(fd);
}
BENCHMARK(BM_glibc_resolve_print)->Name("glibc/resolve_print_32_frames");

}  // namespace
