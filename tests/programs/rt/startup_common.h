// Scenarios shared by the start-up test programs; each program picks its SIGPIPE policy.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "hesk/main.h"
#include "hesk/process.h"
#include "hesk/rt.h"
#include "hesk/sys/pal/unix/args.h"

namespace startup_test {

inline void out(const char* s) { (void)!::write(1, s, strlen(s)); }

inline const char* sigpipe_disposition() {
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  return sa.sa_handler == SIG_IGN ? "ignore" : sa.sa_handler == SIG_DFL ? "default" : "handler";
}

// Which of descriptors 0..2 are open, and on what.
inline void report_fds() {
  char line[256];
  for (int fd = 0; fd < 3; ++fd) {
    char path[64], target[128] = "";
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) target[n] = 0;
    snprintf(line, sizeof line, "%d:%s\n", fd, n > 0 ? target : "closed");
    (void)!::write(2, line, strlen(line));
  }
}

// Runs the test child program (through the emulator when there is one) with mode "sigpipe",
// once on each spawn path, and passes on what it printed.
inline int child_sigpipe() {
  char words[] = HESK_TEST_EMULATOR;
  const char* prefix[8];
  int n = 0;
  for (char* w = strtok(words, " "); w && n < 7; w = strtok(nullptr, " ")) prefix[n++] = w;
  prefix[n++] = HESK_TEST_CHILD;
  for (bool fork_path : {false, true}) {
    std::string_view program = prefix[0];
    char absolute[256];
    if (!strchr(prefix[0], '/')) {
      snprintf(absolute, sizeof absolute, "/usr/bin/%s", prefix[0]);
      program = absolute;
    }
    hesk::process::Command c(program);
    for (int i = 1; i < n; ++i) c.arg(prefix[i]);
    c.arg("sigpipe");
    if (fork_path) c.pre_exec([] { return hesk::io::Result<keel::Unit>(keel::Ok()); });
    auto o = c.output();
    if (o.is_err()) return 3;
    (void)!::write(1, o.value().stdout.data(), o.value().stdout.len());
  }
  return 0;
}

inline void* exit_from_thread(void* code) {
  hesk::process::exit(int(reinterpret_cast<intptr_t>(code)));
}

inline void exit_again() { hesk::process::exit(9); }

inline int run() {
  auto args = hesk::sys::pal::unix::args::args();
  const char* mode = args.len() > 1 ? reinterpret_cast<const char*>(args.remaining()[1].as_bytes().ptr) : "";
  keel::usize mode_len = args.len() > 1 ? args.remaining()[1].len() : 0;
  auto is = [&](const char* m) { return strlen(m) == mode_len && memcmp(m, mode, mode_len) == 0; };

  if (is("exit3")) return 3;
  if (is("sigpipe")) {
    out(sigpipe_disposition());
    out("\n");
    return 0;
  }
  if (is("child_sigpipe")) return child_sigpipe();
  if (is("fds")) {
    report_fds();
    // Writing to a descriptor that start-up reopened on /dev/null must not fail.
    return ::write(1, "x", 1) == 1 ? 0 : 1;
  }
  if (is("process_exit")) {
    out("before exit\n");
    hesk::process::exit(7);
  }
  if (is("two_threads_exit")) {
    pthread_t a, b;
    pthread_create(&a, nullptr, exit_from_thread, reinterpret_cast<void*>(intptr_t(5)));
    pthread_create(&b, nullptr, exit_from_thread, reinterpret_cast<void*>(intptr_t(6)));
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    return 1;
  }
  if (is("reentrant_exit")) {
    atexit(exit_again);
    hesk::process::exit(4);
  }
  if (is("cleanup_twice")) {
    hesk::rt::cleanup();
    hesk::rt::cleanup();
    return 0;
  }
  if (is("args")) {
    // Every argument after the mode, as hexadecimal bytes, one per line.
    for (keel::usize i = 2; i < args.len(); ++i) {
      keel::Bytes b = args.remaining()[i].as_bytes();
      char hex[3];
      for (keel::usize j = 0; j < b.len; ++j) {
        snprintf(hex, sizeof hex, "%02x", b.ptr[j]);
        out(hex);
      }
      out("\n");
    }
    return 0;
  }
  out("unknown mode\n");
  return 2;
}

}  // namespace startup_test
