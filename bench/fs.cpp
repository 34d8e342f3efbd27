// Whole-file reads: hesk::fs::read (sized from the file's length) against stdio's fread into
// a buffer of the file's size.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hesk/fs.h"

namespace {

// A file of `size` bytes under /tmp, created once per size and removed at exit.
const std::string& file_of(size_t size) {
  // Slot 0 serves sizes up to 4096 and slot 1 anything larger. The benchmarks use one size of each
  // kind; a second large size would be handed the file already made for the first.
  static std::string paths[2];
  std::string& p = paths[size > 4096];
  if (!p.empty()) return p;
  char name[] = "/tmp/hesk_bench_fsXXXXXX";
  // mkstemp replaces the X characters in name itself, so name then holds the real path.
  int fd = mkstemp(name);
  if (fd < 0) abort();
  std::string chunk(1 << 16, 'x');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char('a' + i % 26);
  size_t left = size;
  while (left) {
    // The last piece may be shorter than the chunk: 4096 bytes go out in one write, 64 MiB in 1024
    // writes of 64 KiB.
    size_t n = left < chunk.size() ? left : chunk.size();
    if (write(fd, chunk.data(), n) != ssize_t(n)) abort();
    left -= n;
  }
  close(fd);
  p = name;
  // Registered after paths was constructed, so it runs before paths is destroyed.
  atexit([] {
    for (const std::string& q : paths)
      if (!q.empty()) unlink(q.c_str());
  });
  return p;
}

void hesk_read(benchmark::State& st) {
  const std::string& path = file_of(size_t(st.range(0)));
  hesk::path::Path p(keel::Str(path.data(), path.size()));
  for (auto _ : st) {
    auto r = hesk::fs::read(p);
    if (r.is_err()) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(r.value().data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void stdio_read(benchmark::State& st) {
  const std::string& path = file_of(size_t(st.range(0)));
  for (auto _ : st) {
    FILE* f = fopen(path.c_str(), "rb");
    struct stat s;
    // The size is looked up in every iteration, as part of the measured work, and so are the
    // allocation and the free.
    fstat(fileno(f), &s);
    char* buf = static_cast<char*>(malloc(size_t(s.st_size)));
    size_t n = fread(buf, 1, size_t(s.st_size), f);
    fclose(f);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(n);
    free(buf);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

BENCHMARK(hesk_read)->Name("hesk/read_whole_64MiB")->Arg(64 << 20)->UseRealTime();
BENCHMARK(stdio_read)->Name("stdio/read_whole_64MiB")->Arg(64 << 20)->UseRealTime();
BENCHMARK(hesk_read)->Name("hesk/read_whole_4KiB")->Arg(4096)->UseRealTime();
BENCHMARK(stdio_read)->Name("stdio/read_whole_4KiB")->Arg(4096)->UseRealTime();

}  // namespace
