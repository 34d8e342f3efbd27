// Child processes: spawn and wait of /bin/true through hesk's Command against a raw
// posix_spawn + waitpid loop and std::system; capturing 64 MiB of a child's output against
// popen + fread.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <vector>

#include "hesk/process.h"

// Times complete child lifetimes, from start to collected exit, for a trivial program and for one
// that writes 64 MiB to a pipe. Each case repeats the whole job per iteration, and wall time is
// reported because the child's work is not in this process's CPU time. The environ declared here
// passes the parent's environment to posix_spawn.
extern "C" char** environ;

namespace {

void hesk_spawn_wait(benchmark::State& st) {
  // Built once and reused, so the loop times only the spawn and the wait.
  hesk::process::Command cmd("/bin/true");
  for (auto _ : st) {
    auto s = cmd.status();
    if (s.is_err() || !s.value().success()) st.SkipWithError("spawn failed");
  }
}

void posix_spawn_spawn_wait(benchmark::State& st) {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : st) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) st.SkipWithError("spawn failed");
    int status;
    // Reaps the child; without it each iteration would leave a zombie process.
    waitpid(pid, &status, 0);
  }
}

// std::system runs the command through a shell, so the shell's own start is part of this time.
void system_spawn_wait(benchmark::State& st) {
  for (auto _ : st)
    if (std::system("/bin/true") != 0) st.SkipWithError("system failed");
}

// 64 << 20 in decimal, as text because it becomes a command argument; the length checks and the
// shift by 26 below depend on the same size.
constexpr const char* BYTES_64M = "67108864";

void hesk_output_64m(benchmark::State& st) {
  hesk::process::Command cmd("head");
  cmd.args({"-c", BYTES_64M, "/dev/zero"});
  for (auto _ : st) {
    auto o = cmd.output();
    if (o.is_err() || o.value().stdout.len() != 64u << 20) st.SkipWithError("output failed");
    benchmark::DoNotOptimize(o.value().stdout.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) << 26);
}

void popen_output_64m(benchmark::State& st) {
  for (auto _ : st) {
    FILE* f = popen("head -c 67108864 /dev/zero", "r");
    // Grown like a vector, as a caller that does not know the size would.
    std::vector<char> buf;
    size_t len = 0;
    for (;;) {
      // Keeps at least 64 KiB free by doubling: 65536, 131072 and so on. At 64 MiB the buffer is
      // exactly full, so it grows to 128 MiB before the read that returns 0. len counts the bytes
      // received, as buf.size() includes unfilled space.
      if (buf.size() - len < 65536) buf.resize(buf.empty() ? 65536 : buf.size() * 2);
      size_t n = fread(buf.data() + len, 1, buf.size() - len, f);
      if (n == 0) break;
      len += n;
    }
    pclose(f);
    if (len != 64u << 20) st.SkipWithError("popen failed");
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) << 26);
}

}  // namespace

BENCHMARK(hesk_spawn_wait)->Name("hesk/spawn_wait_true")->UseRealTime();
BENCHMARK(posix_spawn_spawn_wait)->Name("posix_spawn/spawn_wait_true")->UseRealTime();
BENCHMARK(system_spawn_wait)->Name("system/spawn_wait_true")->UseRealTime();
BENCHMARK(hesk_output_64m)->Name("hesk/output_64MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(popen_output_64m)->Name("popen/output_64MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
