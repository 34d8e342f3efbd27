// Helpers of the process tests: commands that run the child program (through the emulator
// when the tests run under one), descriptor counts, and the zombie check.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "hesk/process.h"
#include "unit/hesk/fs_support.h"

namespace process_support {

inline std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::istringstream in(HESK_TEST_EMULATOR);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}
inline bool under_emulator() { return !emulator_words().empty(); }

// The program (an absolute path, so that PATH changes of a test do not move it) and the
// leading arguments that start the child program.
inline std::vector<std::string> child_prefix() {
  std::vector<std::string> p = emulator_words();
  if (!p.empty() && p[0].find('/') == std::string::npos) p[0] = "/usr/bin/" + p[0];
  p.push_back(HESK_TEST_CHILD);
  return p;
}

// A command running `process_child args...`.
inline hesk::process::Command child(std::initializer_list<std::string> args) {
  std::vector<std::string> p = child_prefix();
  hesk::process::Command cmd{std::string_view(p[0])};
  for (size_t i = 1; i < p.size(); ++i) cmd.arg(std::string_view(p[i]));
  for (const std::string& a : args) cmd.arg(std::string_view(a));
  return cmd;
}

// A shell script that runs the child program with its own arguments.
inline std::string child_script_text() {
  std::string s = "#!/bin/sh\nexec";
  for (const std::string& w : child_prefix()) s += " '" + w + "'";
  return s + " \"$@\"\n";
}

inline int open_fd_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

// No child of this process is left, running or unreaped.
inline bool no_children() {
  int status;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

inline std::string text(const alloc::Vec<keel::u8>& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.len()); }

inline hesk::process::Output output_of(const hesk::process::Command& cmd) {
  return fs_support::ok(cmd.output());
}

}  // namespace process_support
