// Backtrace capture and resolution, against glibc's backtrace() and backtrace_symbols_fd().
//
// Resolution is measured twice: the first in a process (in a fresh child, timed inside it
// around the resolution alone: reading the mappings, opening and parsing the objects and their
// debug information), and later ones (cached). Both sides print one line per frame with a
// name and an address, as backtrace_symbols_fd does.
//
// The first backtrace of a small program as its user sees it: the whole process of
// probe_first_backtrace (start, Backtrace::force_capture after main and its Display with
// files and lines, exit), against llvm-symbolizer and addr2line naming the same frames in
// processes of their own (addr2line only those in the program: it reads one object), with
// whatever separate debug files the machine has. The memory case compares peak resident
// memory.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child.h"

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

// The small program's frames as "OBJECT 0xADDRESS" lines, and the program's own addresses.
struct ProbeFrames {
  std::string lines;
  std::vector<std::string> own;
};
const ProbeFrames& probe_frames() {
  static ProbeFrames f = [] {
    ProbeFrames p;
    p.lines = bench_child::output_of({HESK_FIRST_BACKTRACE_PROBE, "list"}, {});
    std::string exe = HESK_FIRST_BACKTRACE_PROBE;
    for (size_t at = 0; at < p.lines.size();) {
      size_t nl = p.lines.find('\n', at);
      if (nl == std::string::npos) nl = p.lines.size();
      std::string line = p.lines.substr(at, nl - at);
      size_t sp = line.rfind(' ');
      if (sp != std::string::npos && line.substr(0, sp) == exe) p.own.push_back(line.substr(sp + 1));
      at = nl + 1;
    }
    return p;
  }();
  return f;
}

std::vector<std::string> addr2line_probe_argv() {
  std::vector<std::string> argv = {"addr2line", "-i", "-f", "-C", "-e", HESK_FIRST_BACKTRACE_PROBE};
  for (const auto& a : probe_frames().own) argv.push_back(a);
  return argv;
}

void first_small(benchmark::State& state, int which) {
  int devnull = open("/dev/null", O_WRONLY);
  bench_child::TextFile input(probe_frames().lines);
  std::vector<std::string> argv = which == 0   ? std::vector<std::string>{HESK_FIRST_BACKTRACE_PROBE}
                                  : which == 1 ? std::vector<std::string>{"llvm-symbolizer"}
                                               : addr2line_probe_argv();
  for (auto _ : state)
    if (bench_child::run(argv, {}, which == 1 ? input.path : nullptr, devnull).status != 0)
      state.SkipWithError("the process failed");
  close(devnull);
}
BENCHMARK_CAPTURE(first_small, hesk, 0)->Name("hesk/first_backtrace_small_program")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_small, llvm, 1)->Name("llvm-symbolizer/first_backtrace_small_program")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_small, addr2line, 2)->Name("addr2line/first_backtrace_small_program")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_first_small_memory(benchmark::State& state) {
  int devnull = open("/dev/null", O_WRONLY);
  bench_child::TextFile input(probe_frames().lines);
  long hesk = 0, llvm = 0, a2l = 0;
  for (auto _ : state) {
    hesk = bench_child::run({HESK_FIRST_BACKTRACE_PROBE}, {}, nullptr, devnull).peak_kb;
    llvm = bench_child::run({"llvm-symbolizer"}, {}, input.path, devnull).peak_kb;
    a2l = bench_child::run(addr2line_probe_argv(), {}, nullptr, devnull).peak_kb;
  }
  close(devnull);
  state.counters["hesk_peak_MiB"] = double(hesk) / 1024;
  state.counters["llvm_peak_MiB"] = double(llvm) / 1024;
  state.counters["addr2line_peak_MiB"] = double(a2l) / 1024;
  state.counters["peak_ratio_llvm"] = llvm ? double(hesk) / double(llvm) : 0;
}
BENCHMARK(BM_first_small_memory)->Name("memory/first_backtrace_small_program")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
