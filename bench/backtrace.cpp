// Backtrace capture and resolution, against glibc's backtrace() and backtrace_symbols_fd().
//
// Resolution is measured twice: the first in a process (in a fresh child, timed inside it
// around the resolution alone: reading the mappings, opening and parsing the objects and their
// debug information), and later ones (cached). Both sides print one line per frame with a
// name and an address, as backtrace_symbols_fd does.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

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

// One line per frame to `fd`: the name and the address, as backtrace_symbols_fd writes them.
void print_frames(const Captured& c, int fd) {
  for (int i = 0; i < c.n; ++i) {
    sym::resolve(c.ip[i], [&](const sym::Symbol& s) {
      char line[512];
      int len = std::snprintf(line, sizeof line, "%.*s [0x%lx]\n", s.name ? int(s.name->len) : 0,
                              s.name ? reinterpret_cast<const char*>(s.name->ptr) : "", (unsigned long)c.ip[i]);
      (void)!write(fd, line, size_t(len < int(sizeof line) ? len : int(sizeof line) - 1));
    });
  }
}

Captured capture_here() {
  Captured c{};
  auto capture = [&] {
    c.n = 0;
    lu::trace([&](const lu::Frame& f) {
      c.ip[c.n++] = f.ip();
      return c.n < DEPTH;
    });
  };
  at_depth(DEPTH, capture);
  return c;
}

// Later resolutions: the objects are known and parsed.
void BM_hesk_resolve_print(benchmark::State& state) {
  Captured c = capture_here();
  int fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) print_frames(c, fd);
  close(fd);
}
BENCHMARK(BM_hesk_resolve_print)->Name("hesk/resolve_print_32_frames");

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// In the child started by the first-resolution cases (HESK_BENCH_FIRST set): capture, time the
// first resolution alone, write the nanoseconds to standard output and leave.
__attribute__((constructor)) void first_resolution_child() {
  const char* which = getenv("HESK_BENCH_FIRST");
  if (!which) return;
  int fd = open("/dev/null", O_WRONLY);
  long long t0 = 0, t1 = 0;
  if (which[0] == 'h') {
    Captured c = capture_here();
    t0 = now_ns();
    print_frames(c, fd);
    t1 = now_ns();
  } else {
    void* frames[64];
    int n = 0;
    auto capture = [&] { n = backtrace(frames, DEPTH); };
    at_depth(DEPTH, capture);
    t0 = now_ns();
    backtrace_symbols_fd(frames, n, fd);
    t1 = now_ns();
  }
  std::printf("%lld\n", t1 - t0);
  std::fflush(stdout);
  _exit(0);
}

void first_resolution(benchmark::State& state, const char* which) {
  char exe[] = "/proc/self/exe";
  char env_entry[64];
  std::snprintf(env_entry, sizeof env_entry, "HESK_BENCH_FIRST=%s", which);
  char* argv[] = {exe, nullptr};
  char* envp[] = {env_entry, nullptr};
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    if (posix_spawn(&pid, exe, &fa, nullptr, argv, envp) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[64] = {};
    ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    if (got <= 0) {
      state.SkipWithError("the child reported no time");
      return;
    }
    state.SetIterationTime(double(atoll(buf)) / 1e9);
  }
}
BENCHMARK_CAPTURE(first_resolution, hesk, "hesk")->Name("hesk/first_resolve_print_32_frames")->UseManualTime();
BENCHMARK_CAPTURE(first_resolution, glibc, "glibc")->Name("glibc/first_resolve_print_32_frames")->UseManualTime();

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
