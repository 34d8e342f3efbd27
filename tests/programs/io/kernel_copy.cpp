// The kernel copy as a sandbox or an odd file system makes it fail: this program replaces
// copy_file_range, sendfile64 and splice (the library's calls resolve to these definitions)
// and makes them fail as the case in argv[1] says. Every copy must still deliver every
// byte through the fallbacks, and the availability records must settle as they should.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "hesk/fs.h"
#include "hesk/io/copy.h"
#include "hesk/io/stdio.h"

namespace {

namespace kc = hesk::sys::pal::unix::kernel_copy;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// How each replaced call behaves: fail with `err` (0: pass through), after letting the first
// `pass_calls` calls through with at most `max_chunk` bytes each (0: no limit).
struct Rule {
  int err = 0;
  int pass_calls = 0;
  size_t max_chunk = 0;
  int calls = 0;
};
Rule cfr, sendfile_rule, splice_rule;

// The outcome of one call under its rule: true when it must fail now; `len` is clamped.
bool fail_now(Rule& r, size_t& len) {
  ++r.calls;
  if (r.max_chunk && len > r.max_chunk) len = r.max_chunk;
  if (r.err == 0) return false;
  if (r.pass_calls > 0) {
    --r.pass_calls;
    return false;
  }
  errno = r.err;
  return true;
}

}  // namespace

extern "C" {

ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t len, unsigned flags) {
  if (fail_now(cfr, len)) return -1;
  return ::syscall(SYS_copy_file_range, in, in_off, out, out_off, len, flags);
}

ssize_t sendfile64(int out, int in, off64_t* off, size_t count) {
  static auto next = real<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
  if (fail_now(sendfile_rule, count)) return -1;
  return next(out, in, off, count);
}

ssize_t splice(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned flags) {
  static auto next = real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("splice");
  if (fail_now(splice_rule, len)) return -1;
  return next(in, in_off, out, out_off, len, flags);
}

}  // extern "C"

namespace {

const char* dir;
std::string data;

std::string at(const char* name) { return std::string(dir) + "/" + name; }
hesk::path::Path P(const std::string& s) {
  return hesk::path::Path(hesk::ffi::OsStr(keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size())));
}

std::string slurp(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

void report(const char* what, bool ok) { printf("%s: %s\n", what, ok ? "ok" : "WRONG"); }

// fs::copy of the source into a fresh file: count and content.
void file_copy(const char* what) {
  std::string dst = at("dst");
  unlink(dst.c_str());
  auto r = hesk::fs::copy(P(at("src")), P(dst));
  report(what, r.is_ok() && r.value() == data.size() && slurp(dst) == data);
}

// io::copy of the source into a pipe that another thread empties.
void stream_copy_to_pipe(const char* what) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) abort();
  std::string got;
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  });
  keel::u64 n = 0;
  bool ok;
  {
    auto src = hesk::fs::File::open(P(at("src")));
    auto w = hesk::fs::File::from_raw_fd(p[1]);
    auto r = hesk::io::copy(src.value(), w);
    ok = r.is_ok();
    if (ok) n = r.value();
  }
  drain.join();
  close(p[0]);
  report(what, ok && n == data.size() && got == data);
}

void states() {
  printf("copy_file_range %d, sendfile %d, splice %d\n", int(kc::HAS_COPY_FILE_RANGE), int(kc::HAS_SENDFILE),
         int(kc::HAS_SPLICE));
}
void calls() { printf("calls: copy_file_range %d, sendfile %d, splice %d\n", cfr.calls, sendfile_rule.calls, splice_rule.calls); }

int run(const std::string& mode) {
  if (mode == "sandbox") {
    // Every kernel path refused as a seccomp filter would: decided once, never tried again.
    cfr.err = EPERM;
    sendfile_rule.err = ENOSYS;
    splice_rule.err = EPERM;
    file_copy("file to file");
    stream_copy_to_pipe("file to pipe");
    states();
    calls();
    file_copy("file to file again");
    stream_copy_to_pipe("file to pipe again");
    calls();
  } else if (mode == "no_copy_file_range") {
    // A kernel without the call: the probe says so.
    cfr.err = ENOSYS;
    file_copy("file to file");
    states();
    file_copy("file to file again");
    calls();
  } else if (mode == "cross_device") {
    // EXDEV: these two files only; the call stays available and is tried next time.
    cfr.err = EXDEV;
    file_copy("file to file");
    states();
    file_copy("file to file again");
    calls();
  } else if (mode == "overflow") {
    // Part of the file moves through copy_file_range, part through sendfile, both stop with
    // EOVERFLOW, and the read loop does the rest.
    cfr = Rule{EOVERFLOW, 2, 1000};
    sendfile_rule = Rule{EOVERFLOW, 3, 500};
    file_copy("file to file");
    states();
    calls();
  } else if (mode == "einval") {
    // The kernel cannot splice or send these: the read loop copies, nothing is marked.
    splice_rule.err = EINVAL;
    sendfile_rule.err = EINVAL;
    stream_copy_to_pipe("file to pipe");
    states();
  } else if (mode == "interrupted") {
    // A signal stops splice midway: the stream copy goes on in the read loop.
    splice_rule = Rule{EINTR, 2, 4096};
    stream_copy_to_pipe("file to pipe");
    states();
  } else if (mode == "stdio") {
    // The bytes a locked standard input has buffered already come first; what a locked
    // standard output holds goes out before the kernel's bytes.
    auto in = hesk::io::stdin().lock();
    alloc::String line;
    (void)in.read_line(line);
    {
      auto dst = hesk::fs::File::create(P(at("dst")));
      auto n = hesk::io::copy(in, dst.value());
      printf("first line %d bytes, then %d bytes: %s", int(line.len()), n.is_ok() ? int(n.value()) : -1,
             slurp(at("dst")).c_str());
    }
    (void)hesk::fs::write(P(at("small")), keel::Str("from a file\n").as_bytes());
    fflush(stdout);
    {
      auto out = hesk::io::stdout().lock();
      (void)out.write_all(keel::Str("held: ").as_bytes());
      auto small = hesk::fs::File::open(P(at("small")));
      auto n = hesk::io::copy(small.value(), out);
      (void)out.flush();
      printf("copied %d\n", n.is_ok() ? int(n.value()) : -1);
    }
    unlink(at("small").c_str());
  } else {
    printf("unknown case\n");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char tmpl[] = "/tmp/hesk_kcopyXXXXXX";
  dir = mkdtemp(tmpl);
  if (!dir) return 3;
  data.resize(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + (i * 7) % 26);
  FILE* f = fopen(at("src").c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  int rc = run(argv[1]);
  unlink(at("src").c_str());
  unlink(at("dst").c_str());
  rmdir(dir);
  fflush(stdout);
  return rc;
}
