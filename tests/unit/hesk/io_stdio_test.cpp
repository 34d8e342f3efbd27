// The standard streams in-process: Debug forms, and the panics of printing (write failures
// other than a closed descriptor, re-entrant writes).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hesk/io/stdio.h"
#include "io_support.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

namespace {

// The guards in the last three checks are temporaries that die with their full expression, so no
// lock outlives its own line.
TEST(Stdio, DebugForms) {
  EXPECT_EQ(hesk_test::debug(hesk::io::stdin()), "Stdin { .. }");
  EXPECT_EQ(hesk_test::debug(hesk::io::stdout()), "Stdout { .. }");
  EXPECT_EQ(hesk_test::debug(hesk::io::stderr()), "Stderr { .. }");
  EXPECT_EQ(hesk_test::debug(hesk::io::stdout().lock()), "StdoutLock { .. }");
  EXPECT_EQ(hesk_test::debug(hesk::io::stderr().lock()), "StderrLock { .. }");
  EXPECT_EQ(hesk_test::debug(hesk::io::stdin().lock()), "StdinLock { .. }");
}

// Both guards live on one thread. A lock that was not re-entrant would hang on the second
// `lock()`, so a regression shows up as a stuck test, not a failed expectation.
TEST(Stdio, LocksAreReentrant) {
  auto outer = hesk::io::stdout().lock();
  auto inner = hesk::io::stdout().lock();
  EXPECT_TRUE(inner.flush().is_ok());
  EXPECT_TRUE(hesk::io::stdout().flush().is_ok());
  auto e1 = hesk::io::stderr().lock();
  auto e2 = hesk::io::stderr().lock();
  EXPECT_TRUE(e2.write_all(io_support::bytes("")).is_ok());
}

// The tests need the write error to surface inside this call. The trailing newline makes a
// line-buffered stream pass the text on at once.
void print_line() {
  static const keel::Str pieces[1] = {"some text\n"};
  hesk::io::stdio::_print(keel::fmt::Arguments::new_const(pieces, 1));
}

// Points descriptor 1 at `fd` for its lifetime (also while a panic unwinds).
struct RedirectStdout {
  int saved;
  // Takes ownership of `fd`. The original descriptor 1 must be duplicated before `dup2` replaces
  // it, or the destructor would have nothing to restore.
  explicit RedirectStdout(int fd) : saved(::dup(1)) {
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~RedirectStdout() {
    ::dup2(saved, 1);
    ::close(saved);
  }
};

void print_to_broken_pipe() {
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Declared before `redirect`, so it is destroyed after it: descriptor 1 comes back first, then
  // the SIGPIPE handler, during unwinding too.
  struct Restore {
    decltype(previous) handler;
    ~Restore() { ::signal(SIGPIPE, handler); }
  } restore{previous};
  RedirectStdout redirect(fds[1]);
  print_line();
}

void print_to_full_disk() {
  RedirectStdout redirect(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  print_line();
}

keel::fmt::Result writes_to_stdout(const void*, keel::fmt::Formatter* f) {
  (void)hesk::io::stdout().write_all(io_support::bytes("inner"));
  return f->write_str("outer");
}

// The callback runs on the thread that holds `lock`, so the re-entrant lock lets its nested write
// through; the stream's mutable borrow, still held by the outer `write_fmt`, is what stops it.
void write_inside_write() {
  auto lock = hesk::io::stdout().lock();
  static const keel::Str pieces[1] = {""};
  int dummy = 0;
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&dummy, &writes_to_stdout)};
  (void)lock.write_fmt(keel::fmt::Arguments{pieces, 1, args, 1, nullptr, 0});
}

TEST(Stdio, PrintingFailuresPanic) {
  HESK_EXPECT_PANIC(print_to_broken_pipe(), "failed printing to stdout: Broken pipe \\(os error 32\\)");
  HESK_EXPECT_PANIC(print_to_full_disk(), "failed printing to stdout: No space left on device \\(os error 28\\)");
  HESK_EXPECT_PANIC(write_inside_write(), "already borrowed: BorrowMutError");
  // The stream still works after the panics released their lock and borrow.
  EXPECT_TRUE(hesk::io::stdout().flush().is_ok());
}

}  // namespace
