// Shared helpers of the file-system tests: a scratch directory, path conversion, and a forked
// child without root's privileges.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hesk/io/error.h"
#include "hesk/path.h"
#include "unit/support/render.h"

namespace fs_support {

inline hesk::path::Path P(const std::string& s) {
  return hesk::path::Path(hesk::ffi::OsStr(keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size())));
}
inline keel::Bytes B(const char* s) { return keel::Bytes(reinterpret_cast<const keel::u8*>(s), __builtin_strlen(s)); }
inline keel::Bytes B(const std::string& s) { return keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size()); }
inline std::string S(keel::Bytes b) { return std::string(reinterpret_cast<const char*>(b.ptr), b.len); }

template <class T>
std::string err_text(const hesk::io::Result<T>& r) {
  return r.is_err() ? hesk_test::display(r.error()) : "<ok>";
}

// The success value; a failure ends the test program with the error's text.
template <class T>
T ok(hesk::io::Result<T>&& r) {
  if (r.is_err()) {
    ADD_FAILURE() << "unexpected error: " << err_text(r);
    std::abort();
  }
  return static_cast<T&&>(r.value());
}

// A fresh directory under /tmp, removed with its contents afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hesk_fs_testXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

// Runs `body` in a forked child that has given up root (when it had it) and returns the
// child's exit status; `body` returns the status to exit with.
template <class F>
int as_unprivileged_child(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace fs_support
