// Standard output and buffered reading: a million formatted lines (text, two integers, a
// padded string) to descriptor 1 redirected to a file and to a pipe, against printf,
// fmt::print and std::cout; and line reading of a large file against getline on a FILE*.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <iomanip>
#include <iostream>
#include <string>
#include <thread>

#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/print.h"
#include "hesk/io/stdio.h"
#include "hesk/sys/pal/unix/fd.h"

namespace {

constexpr long LINES = 1000000;
constexpr const char* SCRATCH = "/dev/shm/hesk_bench_io.txt";

const char* const WORDS[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};

keel::Str word(long i) { return keel::Str::from_cstr(WORDS[i & 7]); }

// Points descriptor 1 at a file or a drained pipe for the timed part, and back afterwards.
class Redirect {
 public:
  // `mode` is the C stream's buffering for the run (_IOFBF unless a peer asks otherwise).
  explicit Redirect(bool pipe, int mode = _IOFBF) : saved_(::dup(1)) {
    std::cout.flush();
    fflush(stdout);
    static char stdio_buf[BUFSIZ];
    setvbuf(stdout, stdio_buf, mode, sizeof stdio_buf);
    if (pipe) {
      int fds[2];
      if (::pipe(fds) != 0) ::abort();
      ::dup2(fds[1], 1);
      ::close(fds[1]);
      int rd = fds[0];
      drain_ = std::thread([rd] {
        static char buf[1 << 16];
        while (::read(rd, buf, sizeof buf) > 0) {
        }
        ::close(rd);
      });
    } else {
      int fd = ::open(SCRATCH, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(fd, 1);
      ::close(fd);
    }
  }
  ~Redirect() {
    fflush(stdout);
    ::dup2(saved_, 1);  // closes the pipe's last write end: the drain sees end of stream
    ::close(saved_);
    if (drain_.joinable()) drain_.join();
  }

 private:
  int saved_;
  std::thread drain_;
};

template <class F, class Flush>
void run_lines(benchmark::State& state, bool pipe, F&& one_line, Flush&& flush, int mode = _IOFBF) {
  for (auto _ : state) {
    Redirect r(pipe, mode);
    for (long i = 0; i < LINES; ++i) one_line(i);
    flush();
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

// --- hesk ------------------------------------------------------------------------------

void hesk_println(benchmark::State& state, bool pipe) {
  run_lines(
      state, pipe, [](long i) { hesk::println<"line {} {} {:>10}">(keel::usize(i), i * 7 - 3000000, word(i)); },
      [] { (void)hesk::io::stdout().flush(); });
}

// The whole run through one lock and a BufWriter over the locked stream.
void hesk_bufwriter(benchmark::State& state, bool pipe) {
  for (auto _ : state) {
    Redirect r(pipe);
    hesk::io::BufWriter<hesk::io::stdio::StdoutRaw> out(8192, hesk::io::stdio::StdoutRaw{});
    for (long i = 0; i < LINES; ++i) (void)hesk::io::writeln<"line {} {} {:>10}">(out, keel::usize(i), i * 7 - 3000000, word(i));
    (void)out.flush();
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

// --- peers -----------------------------------------------------------------------------

void printf_lines(benchmark::State& state, bool pipe, int mode) {
  run_lines(
      state, pipe, [](long i) { printf("line %lu %ld %10s\n", (unsigned long)i, i * 7 - 3000000, WORDS[i & 7]); },
      [] { fflush(stdout); }, mode);
}

void fmt_lines(benchmark::State& state, bool pipe, int mode) {
  run_lines(
      state, pipe, [](long i) { fmt::print("line {} {} {:>10}\n", (unsigned long)i, i * 7 - 3000000, WORDS[i & 7]); },
      [] { fflush(stdout); }, mode);
}

// std::cout stays synchronised with C stdio, so it buffers as the C stream is set to.
void cout_lines(benchmark::State& state, bool pipe, int mode) {
  run_lines(
      state, pipe,
      [](long i) {
        std::cout << "line " << (unsigned long)i << ' ' << (i * 7 - 3000000) << ' ' << std::setw(10) << WORDS[i & 7]
                  << '\n';
      },
      [] { std::cout.flush(); }, mode);
}

// Like with like. The println cases are line-buffered on every side (a write per line, what
// standard output does); the buffered cases use full buffering on every side: hesk through a
// BufWriter over the raw stream, the C stream set to _IOFBF for printf, fmt::print and cout.
BENCHMARK_CAPTURE(hesk_println, println_file, false)->Name("hesk/println_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(printf_lines, println_file, false, _IOLBF)->Name("printf_linebuf/println_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fmt_lines, println_file, false, _IOLBF)->Name("fmt_linebuf/println_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cout_lines, println_file, false, _IOLBF)->Name("cout_linebuf/println_file")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(hesk_println, println_pipe, true)->Name("hesk/println_pipe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(printf_lines, println_pipe, true, _IOLBF)->Name("printf_linebuf/println_pipe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fmt_lines, println_pipe, true, _IOLBF)->Name("fmt_linebuf/println_pipe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cout_lines, println_pipe, true, _IOLBF)->Name("cout_linebuf/println_pipe")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(hesk_bufwriter, buffered_file, false)->Name("hesk/buffered_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(printf_lines, buffered_file, false, _IOFBF)->Name("printf/buffered_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fmt_lines, buffered_file, false, _IOFBF)->Name("fmt/buffered_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cout_lines, buffered_file, false, _IOFBF)->Name("cout/buffered_file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hesk_bufwriter, buffered_pipe, true)->Name("hesk/buffered_pipe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(printf_lines, buffered_pipe, true, _IOFBF)->Name("printf/buffered_pipe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fmt_lines, buffered_pipe, true, _IOFBF)->Name("fmt/buffered_pipe")->Unit(benchmark::kMillisecond);

// --- reading lines ---------------------------------------------------------------------

const char* lines_file() {
  static bool made = false;
  static const char* path = "/dev/shm/hesk_bench_io_lines.txt";
  if (!made) {
    FILE* f = fopen(path, "w");
    for (long i = 0; i < LINES; ++i) fprintf(f, "line %ld %ld %10s and some more text\n", i, i * 7 - 3000000, WORDS[i & 7]);
    fclose(f);
    made = true;
  }
  return path;
}

void hesk_read_until(benchmark::State& state) {
  const char* path = lines_file();
  for (auto _ : state) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    hesk::io::BufReader<hesk::sys::pal::unix::fd::FileDesc> r(hesk::sys::pal::unix::fd::FileDesc::from_raw_fd(fd));
    alloc::Vec<keel::u8> line;
    size_t total = 0, n = 0;
    for (;;) {
      line.clear();
      auto res = r.read_until('\n', line);
      if (res.is_err() || res.value() == 0) break;
      total += line.len();
      ++n;
    }
    benchmark::DoNotOptimize(total);
    if (n != size_t(LINES)) state.SkipWithError("wrong line count");
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

void hesk_read_line(benchmark::State& state) {
  const char* path = lines_file();
  for (auto _ : state) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    hesk::io::BufReader<hesk::sys::pal::unix::fd::FileDesc> r(hesk::sys::pal::unix::fd::FileDesc::from_raw_fd(fd));
    alloc::String line;
    size_t total = 0, n = 0;
    for (;;) {
      line.clear();
      auto res = r.read_line(line);
      if (res.is_err() || res.value() == 0) break;
      total += line.len();
      ++n;
    }
    benchmark::DoNotOptimize(total);
    if (n != size_t(LINES)) state.SkipWithError("wrong line count");
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

void getline_lines(benchmark::State& state) {
  const char* path = lines_file();
  for (auto _ : state) {
    FILE* f = fopen(path, "r");
    char* buf = nullptr;
    size_t cap = 0, total = 0, n = 0;
    ssize_t len;
    while ((len = getline(&buf, &cap, f)) > 0) {
      total += size_t(len);
      ++n;
    }
    free(buf);
    fclose(f);
    benchmark::DoNotOptimize(total);
    if (n != size_t(LINES)) state.SkipWithError("wrong line count");
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

BENCHMARK(hesk_read_until)->Name("hesk/read_until")->Unit(benchmark::kMillisecond);
BENCHMARK(getline_lines)->Name("getline/read_until")->Unit(benchmark::kMillisecond);
BENCHMARK(hesk_read_line)->Name("hesk/read_line")->Unit(benchmark::kMillisecond);
BENCHMARK(getline_lines)->Name("getline/read_line")->Unit(benchmark::kMillisecond);

}  // namespace
