// Symbolised backtraces with DWARF, against addr2line and llvm-symbolizer on the same
// addresses: the first backtrace in a process (process start included, as a user pays it:
// Backtrace::force_capture after main has started and its Display, against the peers naming
// the same frames in processes of their own; addr2line only those in the program, since it
// reads one object), later ones of 32 frames, and what the first costs in memory: peak
// resident memory of the three processes, and the symbolisation's own growth against the size
// of the debug sections it reads.
// The program carries about 10 MB of debug information in 32 generated units
// (symbolize/gen_program.py); the 32 frames walk through all of them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backtrace/elf.h"
#include "backtrace/symbolize.h"
#include "backtrace/trace.h"
#include "child.h"
#include "object_address.h"
#include "hesk/backtrace.h"

// Times a process's first symbolised backtrace by running this same executable again as a child,
// and sets it against addr2line started on addresses from the same call chain. capture_in_chain
// records the addresses; resolve_all turns them into symbols and writes the names out. When
// CHILD_ENV is set, child_main does that work in a constructor and exits before main is reached,
// while spawn_wait sets the variable and collects the status. The later-backtrace case resolves
// inside the parent, and the memory case reads the child's figures through a pipe.
extern char** environ;

namespace lu = hesk::backtrace_vo::backtrace::libunwind;
namespace sym = hesk::backtrace_vo::symbolize;
namespace elf = hesk::backtrace_vo::symbolize::debuginfo::elf;

extern "C" void bench_chain_0(int depth, void (*leaf)(void*), void* arg);

namespace {

constexpr int FRAMES = 32;
constexpr const char* CHILD_ENV = "HESK_BENCH_SYMBOLIZE_CHILD";

struct Frames {
  uintptr_t ip[FRAMES];
  int n = 0;
};

// The 32 innermost frames below the chain's end.
Frames capture_in_chain() {
  Frames f;
  bench_chain_0(
      FRAMES + 4,
      [](void* arg) {
        auto* fr = static_cast<Frames*>(arg);
        lu::trace([&](const lu::Frame& frame) {
          fr->ip[fr->n++] = frame.ip();
          // Returning false at the 32nd frame ends the walk: the last store goes to ip[31] and n
          // becomes 32, so the array is never overrun.
          return fr->n < FRAMES;
        });
      },
      &f);
  return f;
}

size_t resolve_all(const Frames& f, int fd) {
  size_t symbols = 0;
  for (int i = 0; i < f.n; ++i) {
    // The callback may run more than once for an address, as inlined calls share one, so the count
    // returned is of symbols, not frames.
    sym::resolve(f.ip[i], [&](const sym::Symbol& s) {
      ++symbols;
      // The negation is there because GCC still warns about an ignored write result after a plain
      // cast to void.
      if (s.name) (void)!write(fd, s.name->ptr, s.name->len);
      if (s.filename) (void)!write(fd, s.filename->ptr, s.filename->len);
      (void)!write(fd, "\n", 1);
    });
  }
  return symbols;
}

long resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  // The second field of statm is the resident size in pages: 500 pages of 4096 bytes give 2048000.
  // An unreadable file counts as 0.
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

uintptr_t main_bias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        // A non-zero result stops the iteration after the first object, which is the main program;
        // later objects would overwrite its load address.
        return 1;
      },
      &bias);
  return bias;
}

// The total size of the program's DWARF sections.
size_t debug_section_bytes() {
  int fd = open("/proc/self/exe", O_RDONLY);
  std::vector<unsigned char> data;
  unsigned char buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.insert(data.end(), buf, buf + n);
  close(fd);
  auto obj = elf::Object::parse(keel::Bytes(data.data(), data.size()));
  if (!obj) return 0;
  size_t total = 0;
  for (const char* n : {".debug_abbrev", ".debug_addr", ".debug_aranges", ".debug_info", ".debug_line",
                        ".debug_line_str", ".debug_str", ".debug_str_offsets", ".debug_ranges", ".debug_rnglists"})
    if (auto s = obj->section(keel::Str::from_cstr(n))) total += s->len;
  return total;
}

// The child process of the memory case: one first resolution of the 32 frames, then the
// figures on stdout.
__attribute__((constructor)) void child_main() {
  const char* mode = getenv(CHILD_ENV);
  if (!mode || strcmp(mode, "memory") != 0) return;
  Frames f = capture_in_chain();
  int devnull = open("/dev/null", O_WRONLY);
  long before = resident_bytes();
  size_t heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;
  size_t symbols = resolve_all(f, devnull);
  long after = resident_bytes();
  size_t heap_after = mallinfo2().uordblks + mallinfo2().hblkhd;
  printf("%ld %zu %zu %zu\n", after - before, debug_section_bytes(), symbols, heap_after - heap_before);
  fflush(stdout);
  _exit(0);
}

// Returns the raw wait status, which is 0 only for a normal exit with code 0, or -1 if the process
// could not be started. mode is read only when child_env is true.
int spawn_wait(const std::vector<std::string>& argv, bool child_env, const char* mode, int out_fd) {
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  if (child_env) {
    // env holds bare pointers, so env_store must own this string until the spawn call has
    // returned.
    env_store.push_back(std::string(CHILD_ENV) + "=" + mode);
    env.push_back(const_cast<char*>(env_store.back().c_str()));
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only the child's stdout is redirected; the parent's descriptors stay as they are.
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  pid_t pid;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status;
  waitpid(pid, &status, 0);
  return status;
}

std::string self_exe() {
  char buf[4096];
  // readlink writes no terminating zero, so the length comes from its result; a failure gives an
  // empty string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

struct FdSink {
  int fd;
  keel::fmt::Result write_str(keel::Str s) {
    (void)!write(fd, s.ptr, s.len);
    return keel::fmt::OK;
  }
};

// Every frame of the walk at the chain's end as "OBJECT 0xADDRESS" (the peers' input).
struct AllFrames {
  uintptr_t ip[256];
  int n = 0;
};
void list_frames(const AllFrames& f) {
  std::string exe = self_exe();
  for (int i = 0; i < f.n; ++i) bench_object::print_object_address(f.ip[i] - 1, exe.c_str());
}

}  // namespace

// The child of the whole-process cases, after main has started: "first" captures the
// backtrace at the chain's end with the public call and displays it; "list" prints the same
// frames for the peers.
extern "C" int hesk_bench_child_main(int, char**) {
  const char* mode = getenv(CHILD_ENV);
  if (!mode || (strcmp(mode, "first") != 0 && strcmp(mode, "list") != 0)) return -1;
  if (strcmp(mode, "list") == 0) {
    AllFrames f;
    bench_chain_0(
        FRAMES + 4,
        [](void* arg) {
          auto* fr = static_cast<AllFrames*>(arg);
          lu::trace([&](const lu::Frame& frame) {
            fr->ip[fr->n++] = frame.ip();
            return fr->n < 256;
          });
        },
        &f);
    list_frames(f);
    fflush(stdout);
    return 0;
  }
  hesk::backtrace::Backtrace bt = hesk::backtrace::Backtrace::disabled();
  bench_chain_0(
      FRAMES + 4, [](void* arg) { *static_cast<hesk::backtrace::Backtrace*>(arg) = hesk::backtrace::Backtrace::force_capture(); },
      &bt);
  FdSink out{1};
  (void)keel::fmt::write_to<"{}\n">(out, bt);
  return 0;
}

namespace {

// The frames of the whole-process cases: the peers' input lines, and the program's own
// addresses for addr2line.
struct PeerFrames {
  std::string lines;
  std::vector<std::string> own;
};
const PeerFrames& peer_frames() {
  static PeerFrames f = [] {
    PeerFrames p;
    std::string exe = self_exe();
    p.lines = bench_child::output_of({exe}, {std::string(CHILD_ENV) + "=list"});
    for (size_t at = 0; at < p.lines.size();) {
      size_t nl = p.lines.find('\n', at);
      if (nl == std::string::npos) nl = p.lines.size();
      std::string line = p.lines.substr(at, nl - at);
      size_t sp = line.rfind(' ');
      if (sp != std::string::npos && line.substr(0, sp) == exe) p.own.push_back(line.substr(sp + 3));
      at = nl + 1;
    }
    return p;
  }();
  return f;
}

std::vector<std::string> addr2line_argv() {
  std::vector<std::string> argv = {"addr2line", "-i", "-f", "-C", "-e", self_exe()};
  for (const auto& a : peer_frames().own) argv.push_back(a);
  return argv;
}

// 0 the library, 1 llvm-symbolizer, 2 addr2line.
bench_child::Outcome first_process(int which, const char* input, int out) {
  if (which == 0) return bench_child::run({self_exe()}, {std::string(CHILD_ENV) + "=first"}, nullptr, out);
  if (which == 1) return bench_child::run({"llvm-symbolizer"}, {}, input, out);
  return bench_child::run(addr2line_argv(), {}, nullptr, out);
}

void first_backtrace(benchmark::State& state, int which) {
  int devnull = open("/dev/null", O_WRONLY);
  bench_child::TextFile input(peer_frames().lines);
  for (auto _ : state)
    if (first_process(which, input.path, devnull).status != 0) state.SkipWithError("the process failed");
  close(devnull);
}
BENCHMARK_CAPTURE(first_backtrace, hesk, 0)->Name("hesk/first_backtrace")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_backtrace, llvm, 1)->Name("llvm-symbolizer/first_backtrace")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_backtrace, addr2line, 2)->Name("addr2line/first_backtrace")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_first_peak_memory(benchmark::State& state) {
  int devnull = open("/dev/null", O_WRONLY);
  bench_child::TextFile input(peer_frames().lines);
  long peak[3] = {};
  for (auto _ : state)
    for (int w = 0; w < 3; ++w) peak[w] = first_process(w, input.path, devnull).peak_kb;
  close(devnull);
  state.counters["hesk_peak_MiB"] = double(peak[0]) / 1024;
  state.counters["llvm_peak_MiB"] = double(peak[1]) / 1024;
  state.counters["addr2line_peak_MiB"] = double(peak[2]) / 1024;
  state.counters["peak_ratio_llvm"] = peak[1] ? double(peak[0]) / double(peak[1]) : 0;
  state.counters["frames"] = double(std::count(peer_frames().lines.begin(), peer_frames().lines.end(), '\n'));
}
BENCHMARK(BM_first_peak_memory)->Name("memory/first_backtrace_peak")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_addr2line(benchmark::State& state) {
  int devnull = open("/dev/null", O_WRONLY);
  std::vector<std::string> argv = {"addr2line", "-i", "-f", "-C", "-e", self_exe()};
  Frames f = capture_in_chain();
  uintptr_t bias = main_bias();
  char hex[32];
  for (int i = 0; i < f.n; ++i) {
    // Frames outside the program (the walker in the library) are named by address in it only.
    snprintf(hex, sizeof hex, "%lx", (unsigned long)(f.ip[i] - 1 - bias));
    argv.push_back(hex);
  }
  for (auto _ : state)
    if (spawn_wait(argv, false, nullptr, devnull) != 0) state.SkipWithError("addr2line failed");
  close(devnull);
}
BENCHMARK(BM_addr2line)->Name("addr2line/later_backtrace_32_frames")->Unit(benchmark::kMillisecond);

void BM_hesk_later(benchmark::State& state) {
  Frames f = capture_in_chain();
  int devnull = open("/dev/null", O_WRONLY);
  resolve_all(f, devnull);  // the first one, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(resolve_all(f, devnull));
  close(devnull);
}
BENCHMARK(BM_hesk_later)->Name("hesk/later_backtrace_32_frames")->Unit(benchmark::kMillisecond);

void BM_memory(benchmark::State& state) {
  int fds[2];
  if (pipe(fds) != 0) return;
  for (auto _ : state) {
    spawn_wait({self_exe()}, true, "memory", fds[1]);
  }
  // With the parent's write end closed, the read below sees end of file instead of blocking if the
  // child wrote nothing.
  close(fds[1]);
  // Zero-filled and read one byte short, so the text sscanf gets is terminated.
  char buf[128] = {};
  (void)!read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  long grown = 0;
  size_t debug = 0, symbols = 0, heap = 0;
  sscanf(buf, "%ld %zu %zu %zu", &grown, &debug, &symbols, &heap);
  // Resident growth counts the mapped debug sections read and the heap the reader keeps.
  state.counters["heap_MB"] = double(heap) / 1e6;
  state.counters["rss_growth_MB"] = double(grown) / 1e6;
  state.counters["debug_sections_MB"] = double(debug) / 1e6;
  // Growth of 5 MB against 10 MB of sections gives 0.5; a total of 0 gives 0 instead of a division
  // by zero.
  state.counters["memory_ratio"] = debug ? double(grown) / double(debug) : 0;
  state.counters["symbols"] = double(symbols);
}
// One iteration means one child and one line in the pipe, which is all the single sscanf takes in.
BENCHMARK(BM_memory)->Name("memory/first_backtrace_32_frames")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
