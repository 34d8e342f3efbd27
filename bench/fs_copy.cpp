// Copies: hesk::fs::copy of a 256 MiB file against cp (spawned with posix_spawn and waited
// for, so its process start is included), the same for a sparse 300 MiB file holding 4 KiB of
// data (with the blocks each copy allocates, in KiB, as a counter), and hesk::io::copy from a file into a pipe against
// a read/write loop with a 64 KiB buffer. A thread empties the pipe in both cases.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "hesk/fs.h"
#include "hesk/io/copy.h"

// Times whole-file copies and the streaming of a file into a pipe. source_of creates each source
// file on first use, before the timing loop, and the file copies write to one destination that is
// deleted, with the clock paused, ahead of every round. through_pipe sets up the pipe and its
// draining thread and lets hesk_stream or rwloop_stream do the transfer. A transfer that delivers
// too few bytes is reported as an error.
extern char** environ;

namespace {

constexpr size_t COPY_SIZE = size_t(256) << 20;
constexpr size_t STREAM_SIZE = size_t(64) << 20;

// A file of `size` bytes under /tmp, made once and removed at exit.
const std::string& source_of(size_t size) {
  static std::string paths[2];
  // Slot 1 is for COPY_SIZE and slot 0 for any other size, which here is only STREAM_SIZE.
  std::string& p = paths[size == COPY_SIZE];
  if (!p.empty()) return p;
  char name[] = "/tmp/hesk_bench_copyXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  std::string chunk(1 << 20, 'x');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char('a' + (i * 7) % 26);
  for (size_t left = size; left;) {
    size_t n = left < chunk.size() ? left : chunk.size();
    if (write(fd, chunk.data(), n) != ssize_t(n)) abort();
    left -= n;
  }
  close(fd);
  p = name;
  atexit([] {
    for (const std::string& q : paths)
      if (!q.empty()) unlink(q.c_str());
    // The same path as DST, which is declared further down. If no copy was made, unlink just
    // fails.
    unlink("/tmp/hesk_bench_copy_dst");
  });
  return p;
}

const char* const DST = "/tmp/hesk_bench_copy_dst";
constexpr size_t SPARSE_SIZE = size_t(300) << 20;

// 300 MiB of which only 4 KiB in the middle are data, made once and removed at exit.
const std::string& sparse_source() {
  static std::string p;
  if (!p.empty()) return p;
  char name[] = "/tmp/hesk_bench_sparseXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  std::string block(4096, 'd');
  if (pwrite(fd, block.data(), block.size(), off_t(SPARSE_SIZE / 2)) != ssize_t(block.size())) abort();
  if (ftruncate(fd, off_t(SPARSE_SIZE)) != 0) abort();
  close(fd);
  p = name;
  atexit([] { unlink(p.c_str()); });
  return p;
}

// What a copy allocated, in KiB.
double blocks_kib(const char* path) {
  struct stat s;
  return stat(path, &s) == 0 ? double(s.st_blocks) / 2 : -1;
}

hesk::path::Path P(const std::string& s) { return hesk::path::Path(keel::Str(s.data(), s.size())); }

// hesk::fs::copy of `src` (`size` bytes long) to a fresh DST in each iteration.
void run_hesk(benchmark::State& st, const std::string& src, size_t size) {
  for (auto _ : st) {
    st.PauseTiming();
    unlink(DST);
    st.ResumeTiming();
    auto r = hesk::fs::copy(P(src), P(DST));
    if (r.is_err() || r.value() != size) st.SkipWithError("copy failed");
  }
}

void hesk_copy(benchmark::State& st) {
  run_hesk(st, source_of(COPY_SIZE), COPY_SIZE);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(COPY_SIZE));
}

void run_cp(benchmark::State& st, const std::string& src) {
  for (auto _ : st) {
    st.PauseTiming();
    unlink(DST);
    st.ResumeTiming();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(src.c_str()), const_cast<char*>(DST), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0) st.SkipWithError("spawn failed");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) st.SkipWithError("cp failed");
  }
}

void cp_copy(benchmark::State& st) {
  run_cp(st, source_of(COPY_SIZE));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(COPY_SIZE));
}

void hesk_sparse(benchmark::State& st) {
  const std::string& src = sparse_source();
  run_hesk(st, src, SPARSE_SIZE);
  st.counters["blocks_KiB"] = blocks_kib(DST);
  st.counters["source_KiB"] = blocks_kib(src.c_str());
}

void cp_sparse(benchmark::State& st) {
  run_cp(st, sparse_source());
  st.counters["blocks_KiB"] = blocks_kib(DST);
  st.counters["source_KiB"] = blocks_kib(sparse_source().c_str());
}

// Runs `copy(file descriptor, pipe write end)` while a thread reads the pipe empty.
template <class F>
void through_pipe(benchmark::State& st, F&& copy) {
  const std::string& src = source_of(STREAM_SIZE);
  for (auto _ : st) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) abort();
    // The reader has to run before the copy starts: a pipe holds far less than 64 MiB, and the
    // writer would block once it was full.
    std::thread drain([fd = p[0]] {
      static char buf[1 << 16];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    size_t n = copy(in, p[1]);
    close(in);
    // Closing the write end lets the reader's read return 0 and its loop end. Joining before this
    // would wait forever, and the read end is closed only once the thread is done with it.
    close(p[1]);
    drain.join();
    close(p[0]);
    if (n != STREAM_SIZE) st.SkipWithError("short copy");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(STREAM_SIZE));
}

void hesk_stream(benchmark::State& st) {
  through_pipe(st, [](int in, int out) -> size_t {
    // The two File objects own the descriptors until into_raw_fd gives them back. Otherwise they
    // would be closed here and again in through_pipe.
    hesk::fs::File r = hesk::fs::File::from_raw_fd(in), w = hesk::fs::File::from_raw_fd(out);
    auto n = hesk::io::copy(r, w);
    // The descriptors stay with the caller.
    (void)static_cast<hesk::fs::File&&>(r).into_raw_fd();
    (void)static_cast<hesk::fs::File&&>(w).into_raw_fd();
    // An error becomes 0, which through_pipe then reports as a short copy.
    return n.is_ok() ? size_t(n.value()) : 0;
  });
}

void rwloop_stream(benchmark::State& st) {
  through_pipe(st, [](int in, int out) -> size_t {
    static char buf[1 << 16];
    size_t total = 0;
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
      // write may accept only part of the data. If it takes 40000 of 65536 bytes, the next turn
      // sends the remaining 25536 from offset 40000.
      for (ssize_t off = 0; off < n;) {
        ssize_t w = write(out, buf + off, size_t(n - off));
        if (w <= 0) return total;
        off += w;
      }
      total += size_t(n);
    }
    return total;
  });
}

BENCHMARK(hesk_copy)->Name("hesk/copy_file_256MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cp_copy)->Name("cp/copy_file_256MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hesk_sparse)->Name("hesk/copy_sparse_300MiB_4KiB_data")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cp_sparse)->Name("cp/copy_sparse_300MiB_4KiB_data")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hesk_stream)->Name("hesk/stream_file_to_pipe_64MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(rwloop_stream)->Name("rwloop/stream_file_to_pipe_64MiB")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
