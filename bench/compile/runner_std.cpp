// runner on POSIX spawning, std and {fmt}: the peer of examples/runner.cpp (one program with
// arguments and captured output, one fed through a pipe, one that fails, one that is missing).
#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// Runs child programs one at a time and reports how each ended. spawn sets up the requested pipes
// and starts the process, read_all drains and closes its output, and wait_for reaps it and returns
// the raw wait status that describe turns into text. Output is read to its end before waiting,
// because a child blocked on a full pipe would never exit.
extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // our end of its standard input, or -1
  int out = -1;  // our end of its standard output, or -1
};

// Starts argv[0] from PATH with the given environment additions; pipes on request.
Child spawn(const std::vector<std::string>& args, bool pipe_in, bool pipe_out,
            const std::vector<std::string>& env_add = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const std::string& e : env_add) env_text.push_back(e);
  std::vector<char*> envp;
  // Pointers are taken only after env_text is complete, since growing the vector could move its
  // strings and leave them dangling.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies on 0 and 1
  // survive exec. Otherwise sort would hold a write end of its own input and never see it end.
  if ((pipe_in && pipe2(in, O_CLOEXEC) != 0) || (pipe_out && pipe2(out, O_CLOEXEC) != 0))
    throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipe_in) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (pipe_out) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  Child c;
  int rc = posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (pipe_in) close(in[0]);
  // While the parent kept this write end open, read_all would never reach end of stream.
  if (pipe_out) close(out[1]);
  // posix_spawnp returns its error number, so rc goes into the exception rather than errno.
  if (rc != 0) {
    if (pipe_in) close(in[1]);
    if (pipe_out) close(out[0]);
    throw std::system_error(rc, std::generic_category(), "spawn");
  }
  c.in = pipe_in ? in[1] : -1;
  c.out = pipe_out ? out[0] : -1;
  return c;
}

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
    s.append(buf, size_t(n));
  }
  close(fd);
  return s;
}

int wait_for(const Child& c) {
  int st = 0;
  while (waitpid(c.pid, &st, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  return st;
}

std::string describe(int st) {
  // waitpid is called without options, so a status here means either an exit or a death by signal.
  if (WIFEXITED(st)) return fmt::format("exit status: {}", WEXITSTATUS(st));
  return fmt::format("signal: {}", WTERMSIG(st));
}

void run() {
  Child echo = spawn({"echo", "hello", "from", "a child"}, false, true);
  std::string said = read_all(echo.out);
  int st = wait_for(echo);
  fmt::print("echo said {:?} and exited with {}\n", said, describe(st));

  Child sort = spawn({"sort"}, true, true, {"LC_ALL=C"});
  const char input[] = "pear\napple\nfig\n";
  if (write(sort.in, input, sizeof input - 1) < 0) throw std::system_error(errno, std::generic_category(), "write");
  // sort can print nothing before its input ends, so this close must come before read_all or both
  // sides would wait forever.
  close(sort.in);
  std::string sorted = read_all(sort.out);
  wait_for(sort);
  std::istringstream lines(sorted);
  for (std::string line; std::getline(lines, line);) fmt::print("sorted: {}\n", line);

  int status = wait_for(spawn({"sh", "-c", "exit 3"}, false, false));
  // A raw status is not the exit code: on Linux, exit 3 arrives as 3 << 8 = 768, and WEXITSTATUS
  // recovers 3. A child killed by a signal has no code and prints as None.
  std::optional<int> code = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  fmt::print("sh -c 'exit 3': {} (success: {}, code {})\n", describe(status), status == 0,
             code ? fmt::format("Some({})", *code) : std::string("None"));

  try {
    // When the program cannot be started, spawn throws before wait_for is entered, so no child is
    // left to reap.
    wait_for(spawn({"no-such-program-hesk-example"}, false, false));
  } catch (const std::system_error& e) {
    fmt::print("no-such-program-hesk-example: could not start: {}\n", e.code().message());
  }
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
