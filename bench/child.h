// Runs a program to its end for the benchmarks that time whole processes: its exit status and
// peak resident memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench_child {

struct Outcome {
  int status = -1;
  long peak_kb = 0;  // the child's maximum resident set
};

// Runs argv (looked up in PATH) with `extra_env` added, standard input from `stdin_path` (or
// /dev/null) and standard output to `out_fd`.
inline Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   const char* stdin_path, int out_fd) {
  std::vector<char*> av, env;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path ? stdin_path : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  Outcome o;
  pid_t pid;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return o;
  rusage ru{};
  wait4(pid, &o.status, 0, &ru);
  o.peak_kb = ru.ru_maxrss;
  return o;
}

// The standard output of argv, run to its end.
inline std::string output_of(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  char path[] = "/tmp/hesk_bench_outXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  run(argv, extra_env, nullptr, fd);
  std::string out;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fd);
  unlink(path);
  return out;
}

// A file holding `text`, removed when the holder goes.
struct TextFile {
  char path[32] = "/tmp/hesk_bench_inXXXXXX";
  explicit TextFile(const std::string& text) {
    int fd = mkstemp(path);
    if (fd >= 0) {
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
  }
  ~TextFile() { unlink(path); }
};

}  // namespace bench_child
