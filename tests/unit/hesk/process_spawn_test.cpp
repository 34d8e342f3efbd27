// Child processes: the choice of spawn path, exact errors from both paths, streams,
// environment, working directory, waiting, killing, pidfds, and nothing left behind.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "hesk/process.h"
#include "unit/expect_panic.h"
#include "unit/hesk/process_support.h"

using fs_support::err_text;
using fs_support::ok;
using hesk::io::ErrorKind;
using hesk::process::Command;
using hesk::process::Stdio;
using hesk::sys::pal::unix::process::process_inner::spawn_path_for;
using hesk::sys::pal::unix::process::process_inner::SpawnPath;
using process_support::child;
using process_support::no_children;
using process_support::open_fd_count;
using process_support::output_of;
using process_support::text;

namespace {

// Starts real child processes and checks that both spawn paths, the C library's spawn function and
// fork with exec, give the same results. Many tests run their body twice over `fork_path`, adding
// a do-nothing pre-exec callback the second time, which rules out the spawn function. What a child
// does is picked by the words passed to `child`, and its output or exit status is the evidence
// compared. The fixture counts open descriptors and looks for remaining children around every
// test, so each test must close what it opens and wait for what it starts.
keel::Option<keel::i32> os_code(int e) { return keel::Option<keel::i32>(e); }

// A pre-exec callback that does nothing: its presence alone moves spawning to fork and exec.
Command& force_fork(Command& c) { return c.pre_exec([] { return hesk::io::Result<keel::Unit>(keel::Ok()); }); }

// Fixture giving each test a temporary directory, with a leak check at the end. The check also
// runs after a failed ASSERT, so a test that stops early with a live child reports that as well.
class Process : public fs_support::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // Counted after the base set-up and compared before the base tear-down, so both counts are
    // taken while the temporary directory is in use.
    fds_before = open_fd_count();
  }
  void TearDown() override {
    EXPECT_EQ(open_fd_count(), fds_before) << "descriptors left open";
    // The check itself reaps one child if that child has already exited, yet still reports false
    // for it.
    EXPECT_TRUE(no_children()) << "a child was left unreaped";
    TempDir::TearDown();
  }
  std::string write_file(const std::string& name, const std::string& body, mode_t mode) {
    std::string path = at(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Linux refuses to execute a file that is still open for writing, so a longer-lived stream
    // would break the tests that run the file.
    std::ofstream(path, std::ios::binary) << body;
    ::chmod(path.c_str(), mode);
    return path;
  }
  int fds_before = 0;
};

TEST_F(Process, EachSetupTakesItsSpawnPathAndRuns) {
  std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  // The uid and gid cases ask for the ids the process already has, which needs no privilege. The
  // request alone selects fork and exec, even though nothing changes.
  struct Case {
    const char* name;
    std::function<void(Command&)> setup;
    SpawnPath path;
  } cases[] = {
      {"plain", [](Command&) {}, SpawnPath::SpawnFunction},
      {"working directory", [this](Command& c) { c.current_dir(std::string_view(dir)); }, SpawnPath::SpawnFunction},
      {"other variable", [](Command& c) { c.env("HESK_X", "1"); }, SpawnPath::SpawnFunction},
      {"process group", [](Command& c) { c.process_group(0); }, SpawnPath::SpawnFunction},
      {"pre-exec callback", [](Command& c) { force_fork(c); }, SpawnPath::ForkExec},
      {"uid", [](Command& c) { c.uid(::getuid()); }, SpawnPath::ForkExec},
      {"gid", [](Command& c) { c.gid(::getgid()); }, SpawnPath::ForkExec},
  };
  for (const Case& k : cases) {
    Command c = child({"args", "one", "two words"});
    k.setup(c);
    // Both sides are reduced to a bool, so a failure prints only true or false, and the case name
    // tells which row went wrong.
    EXPECT_EQ(spawn_path_for(c.as_inner()) == SpawnPath::ForkExec, k.path == SpawnPath::ForkExec) << k.name;
    hesk::process::Output o = output_of(c);
    EXPECT_TRUE(o.status.success()) << k.name << ": " << hesk_test::display(o.status);
    // The child prints one argument per line, so "two words" on a single line shows that a space
    // does not split an argument.
    EXPECT_EQ(text(o.stdout), "one\ntwo words\n") << k.name;
  }
  // A changed PATH (or a cleared environment) must be searched by the child itself, which
  // matters only for a program without '/'.
  struct PathCase {
    // The rows pair a bare name with a changed, removed or cleared PATH, then vary one thing at a
    // time. PATHX shows that the variable's name must match as a whole, and the two programs with
    // a '/' show that the search rule does not touch them. Supplementary groups force a fork
    // whatever the program is called.
    const char* program;
    std::function<void(Command&)> setup;
    SpawnPath path;
  } path_cases[] = {
      {"prog", [](Command& c) { c.env("PATH", "/x"); }, SpawnPath::ForkExec},
      {"prog", [](Command& c) { c.env_remove("PATH"); }, SpawnPath::ForkExec},
      {"prog", [](Command& c) { c.env_clear(); }, SpawnPath::ForkExec},
      {"prog", [](Command& c) { c.env("PATHX", "/x"); }, SpawnPath::SpawnFunction},
      {"/bin/prog", [](Command& c) { c.env("PATH", "/x"); }, SpawnPath::SpawnFunction},
      {"./prog", [](Command& c) { c.env_clear(); }, SpawnPath::SpawnFunction},
      {"prog", [](Command& c) { c.groups({0}); }, SpawnPath::ForkExec},
  };
  // Only the choice of path is asked for here. Nothing is spawned, so the programs need not exist
  // and setting groups needs no privilege.
  for (const PathCase& k : path_cases) {
    Command c(k.program);
    k.setup(c);
    EXPECT_EQ(spawn_path_for(c.as_inner()) == SpawnPath::ForkExec, k.path == SpawnPath::ForkExec) << k.program;
  }
}

TEST_F(Process, NewPathIsSearchedByTheChild) {
  write_file("hesk-found-on-path", process_support::child_script_text(), 0755);
  // The name has no '/', and its directory is on the child's PATH only. A search that used this
  // process's PATH would not find it.
  Command c("hesk-found-on-path");
  c.args({"env", "PATH"}).env("PATH", std::string_view(dir));
  // The script passes its arguments on to the child program, which prints the PATH it received.
  // One line thus proves both that the new value was searched and that it reached the child.
  EXPECT_EQ(text(output_of(c).stdout), "PATH=" + dir + "\n");
}

TEST_F(Process, ExecFailuresAreTheChildsOwnErrors) {
  // Without any execute bit the exec fails with EACCES, even for root.
  std::string plain = write_file("not-executable", "data\n", 0644);
  // The execute bits are set, so the failure can come only from the content, which the kernel
  // recognises as no program format: ENOEXEC rather than EACCES.
  std::string garbage = write_file("garbage", "\x01\x02\x03 not a program\n", 0755);
  // A program that does exist, so ENOENT in the last case can come only from the missing
  // directory.
  std::string child_program = process_support::child_prefix()[0];
  struct Case {
    const char* name;
    std::string program;
    const char* cwd;
    int error;
  } cases[] = {
      {"missing on PATH", "hesk-no-such-program", nullptr, ENOENT},
      {"missing absolute", "/nonexistent/hesk", nullptr, ENOENT},
      {"not executable", plain, nullptr, EACCES},
      {"not a program", garbage, nullptr, ENOEXEC},
      {"missing working directory", child_program, "/nonexistent/dir", ENOENT},
  };
  for (const Case& k : cases) {
    for (bool fork_path : {false, true}) {
      // A pre-exec callback stays with its command, so each path starts from a new one.
      Command c{std::string_view(k.program)};
      if (k.cwd) c.current_dir(k.cwd);
      if (fork_path) force_fork(c);
      auto r = c.spawn();
      if (!fork_path && process_support::under_emulator() && r.is_ok()) {
        // qemu-user runs the C library's vfork-style spawn as a plain fork, so the spawn
        // function cannot see the exec fail: the child exits 127 instead. Exact on native only.
        EXPECT_EQ(ok(r.value().wait()).code(), os_code(127)) << k.name;
        continue;
      }
      ASSERT_TRUE(r.is_err()) << k.name;
      EXPECT_EQ(r.error().raw_os_error(), os_code(k.error)) << k.name << (fork_path ? " (fork)" : "") << ": "
                                                           << err_text(r);
      // A failed spawn hands back no child to wait on, so it must have reaped any process it
      // created before returning.
      EXPECT_TRUE(no_children()) << k.name;
    }
  }
}

// Three callbacks are registered: one that succeeds, the case's own, and one that fails with
// EPERM. Getting the case's error and not EPERM shows that they run in order and stop at the first
// failure. An error with no OS code, such as one made from a kind alone, arrives as EINVAL.
TEST_F(Process, FailingPreExecCallbacks) {
  struct Case {
    const char* name;
    std::function<hesk::io::Result<keel::Unit>()> callback;
    int error;
  } cases[] = {
      {"os error", [] { return hesk::io::Result<keel::Unit>(keel::Err(hesk::io::Error::from_raw_os_error(EDOM))); },
       EDOM},
      {"other error", [] { return hesk::io::Result<keel::Unit>(keel::Err(hesk::io::Error::from_kind(ErrorKind::Other))); },
       EINVAL},
  };
  for (const Case& k : cases) {
    int ran_before = 0;
    Command c = child({"exit", "0"});
    c.pre_exec([&ran_before] {
      ran_before = 1;  // in the child's copy only
      return hesk::io::Result<keel::Unit>(keel::Ok());
    });
    c.pre_exec(k.callback);
    c.pre_exec([] { return hesk::io::Result<keel::Unit>(keel::Err(hesk::io::Error::from_raw_os_error(EPERM))); });
    auto r = c.spawn();
    ASSERT_TRUE(r.is_err()) << k.name;
    EXPECT_EQ(r.error().raw_os_error(), os_code(k.error)) << k.name;
    // The fork gives the child its own memory, so its write of 1 is not seen here. A 1 would mean
    // that the callback ran in this process or in shared memory.
    EXPECT_EQ(ran_before, 0);
  }
}

// The child's end of the exec-error channel: the one sequenced-packet socket it inherited.
int error_channel() {
  // Starts above the three standard streams.
  for (int fd = 3; fd < 1024; ++fd) {
    int type = 0;
    socklen_t len = sizeof type;
    // The call fails for closed descriptors and for those that are not sockets, so they are passed
    // over. A sequenced-packet socket keeps message boundaries, which lets a 3-byte write arrive
    // as one short message.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET) return fd;
  }
  return -1;
}

TEST_F(Process, MalformedErrorChannelMessagesPanic) {
  struct Case {
    const char* name;
    // Built with an explicit length, since the leading zero bytes would otherwise end the string
    // at once. In the 8-byte message only the last four bytes are compared: "NOPE" is 78, 79, 80,
    // 69, while 78, 79, 69, 88 is expected.
    std::string message;
    const char* report;
  } cases[] = {
      {"wrong tag", std::string("\0\0\0\x02NOPE", 8),
       "assertion `left == right` failed: Validation on the CLOEXEC pipe failed: \\[0, 0, 0, 2, 78, 79, 80, 69\\]\n"
       "  left: \\[78, 79, 80, 69\\]\n right: \\[78, 79, 69, 88\\]$"},
      {"short", std::string("\0\0\x02", 3), "short read on the CLOEXEC pipe$"},
  };
  for (const Case& k : cases) {
    for (bool pidfd : {false, true}) {
      Command c = child({"exit", "0"});
      std::string message = k.message;
      c.create_pidfd(pidfd).pre_exec([message] {
        // The message in place of the child's own, then an exit that sends nothing more.
        int fd = error_channel();
        ::_exit(fd >= 0 && ::write(fd, message.data(), message.size()) == ssize_t(message.size()) ? 0 : 90);
        // Not reached, because `_exit` ends the child first. It gives the lambda the result type
        // that a pre-exec callback must have.
        return hesk::io::Result<keel::Unit>(keel::Ok());
      });
      HESK_EXPECT_PANIC((void)c.spawn(), k.report);
      // A message that fails validation leaves the child to the caller.
      int status;
      while (!no_children()) ::waitpid(-1, &status, 0);
    }
  }
}

TEST_F(Process, NulBytesFailAtSpawnTime) {
  // The explicit length of 3 keeps the part after the zero byte. Measured as a C string, it would
  // be just "a".
  std::string_view with_nul("a\0b", 3);
  std::function<void(Command&)> cases[] = {
      [&](Command& c) { c.arg(with_nul); },
      [&](Command& c) { c.arg0(with_nul); },
      [&](Command& c) { c.env(with_nul, "v"); },
      [&](Command& c) { c.env("K", with_nul); },
      [&](Command& c) { c.current_dir(with_nul); },
      [&](Command& c) { c = Command(with_nul); },
  };
  for (auto& setup : cases) {
    for (bool fork_path : {false, true}) {
      Command c = child({"exit", "0"});
      setup(c);
      // Must come after `setup`: the last case replaces the whole command, and a callback added
      // earlier would be lost with it.
      if (fork_path) force_fork(c);
      auto r = c.spawn();
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(err_text(r), "nul byte found in provided data");
      // The failure stays with the command, so a second attempt on the same one gives the same
      // error.
      auto o = c.output();
      EXPECT_EQ(err_text(o), "nul byte found in provided data");
    }
  }
  Command named(with_nul);
  EXPECT_EQ(fs_support::S(named.get_program().bytes), "<string-with-nul>");
}

TEST_F(Process, EnvironmentChanges) {
  ASSERT_EQ(::setenv("HESK_KEEP", "kept", 1), 0);
  ASSERT_EQ(::setenv("HESK_DROP", "dropped", 1), 0);
  for (bool fork_path : {false, true}) {
    Command c = child({"env", "HESK_KEEP", "HESK_DROP", "HESK_NEW"});
    c.env("HESK_NEW", "new value").env_remove("HESK_DROP");
    if (fork_path) force_fork(c);
    // A name with no '=' means that the variable is unset in the child. HESK_KEEP is inherited,
    // HESK_DROP is removed and HESK_NEW is added.
    EXPECT_EQ(text(output_of(c).stdout), "HESK_KEEP=kept\nHESK_DROP\nHESK_NEW=new value\n");

    Command cleared = child({"env", "HESK_KEEP", "HESK_NEW"});
    // The order matters: HESK_NEW is set after the clearing and so survives it, while the
    // inherited HESK_KEEP is gone.
    cleared.env("HESK_GONE", "x").env_clear().env("HESK_NEW", "1");
    if (fork_path) force_fork(cleared);
    EXPECT_EQ(text(output_of(cleared).stdout), "HESK_KEEP\nHESK_NEW=1\n");
  }
  ::unsetenv("HESK_KEEP");
  ::unsetenv("HESK_DROP");
}

TEST_F(Process, WorkingDirectoryAndProcessGroup) {
  for (bool fork_path : {false, true}) {
    Command c = child({"cwd"});
    c.current_dir(std::string_view(dir));
    if (fork_path) force_fork(c);
    char real[4096];
    // The child reports its directory with symbolic links resolved, so the expected path has to be
    // resolved too in case the temporary directory is reached through a link.
    ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
    EXPECT_EQ(text(output_of(c).stdout), std::string(real) + "\n");

    Command g = child({"pgrp"});
    // Group 0 means a new group whose id is the child's own process id, which makes the child its
    // leader.
    g.process_group(0);
    if (fork_path) force_fork(g);
    EXPECT_EQ(text(output_of(g).stdout), "leader\n");
  }
}

TEST_F(Process, StreamsPipedNullAndFromDescriptors) {
  for (bool fork_path : {false, true}) {
    Command cat = child({"cat"});
    cat.stdin(Stdio::piped()).stdout(Stdio::piped());
    if (fork_path) force_fork(cat);
    hesk::process::Child ch = ok(cat.spawn());
    // Only streams set to piped get a handle. Standard error was left alone, so it has none.
    ASSERT_TRUE(ch.stdin.is_some() && ch.stdout.is_some() && !ch.stderr.is_some());
    // These 16 bytes fit in the pipe's buffer, so the write finishes even though nobody reads the
    // child's output yet.
    ASSERT_TRUE(ch.stdin->write_all(fs_support::B("through the pipe")).is_ok());
    // Waiting consumes the child and has to close its standard input first: `cat` ends only at end
    // of file, and the test holds the write end until here.
    auto o = ok(static_cast<hesk::process::Child&&>(ch).wait_with_output());
    EXPECT_EQ(text(o.stdout), "through the pipe");

    // output() gives the child a null standard input.
    Command null_in = child({"cat"});
    if (fork_path) force_fork(null_in);
    EXPECT_EQ(text(output_of(null_in).stdout), "");

    // A file descriptor above 2 is handed over as it is.
    std::string path = at("out.txt");
    // O_TRUNC empties the file again for the second round, so the first round's text cannot make
    // it pass. The descriptor then belongs to the command, and the test does not close it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Command to_file = child({"args", "to a file"});
    to_file.stdout(Stdio::from(hesk::os::fd::OwnedFd::from_raw_fd(fd)));
    if (fork_path) force_fork(to_file);
    EXPECT_TRUE(ok(to_file.status()).success());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "to a file\n");
  }
}

TEST_F(Process, StandardDescriptorsSwapWithoutClobbering) {
  // The child's stdout is this process's 2 and its stderr this process's 1.
  for (bool fork_path : {false, true}) {
    // Copies of the real standard output and error, needed because 1 and 2 are about to point at
    // pipes. From here, 1 leads to `a` and 2 to `b`. The child's stdout is our 2, so "ooo" must
    // arrive in `b`, and "eee" in `a`. Copying 2 onto 1 and then 1 onto 2 without a spare would
    // send both to `b`.
    int saved1 = ::dup(1), saved2 = ::dup(2);
    auto a = ok(hesk::pipe::pipe()), b = ok(hesk::pipe::pipe());
    ::dup2(a.second.as_raw_fd(), 1);
    ::dup2(b.second.as_raw_fd(), 2);
    // Declared outside the block because the status must outlive the command. The error is only a
    // starting value.
    hesk::io::Result<hesk::process::ExitStatus> st = keel::Err(hesk::io::Error::from_kind(ErrorKind::Other));
    {
      Command c = child({"both", "3"});
      c.stdout(Stdio::from(hesk::os::fd::OwnedFd::from_raw_fd(2)));
      c.stderr(Stdio::from(hesk::os::fd::OwnedFd::from_raw_fd(1)));
      if (fork_path) force_fork(c);
      st = c.status();
    }
    // The command owned 1 and 2 and closed them; put the originals back.
    ::dup2(saved1, 1);
    ::dup2(saved2, 2);
    // Checked only after 1 and 2 are restored, so that a failure message goes to the real output
    // and not into a pipe.
    ASSERT_TRUE(st.is_ok()) << err_text(st);
    ::close(saved1);
    ::close(saved2);
    { auto drop = static_cast<hesk::pipe::PipeWriter&&>(a.second); }
    { auto drop = static_cast<hesk::pipe::PipeWriter&&>(b.second); }
    alloc::Vec<keel::u8> from1, from2;
    // Reading to the end finishes only once every write end is closed. That is why 1 and 2 were
    // restored and both writers dropped before this line.
    ASSERT_TRUE(a.first.read_to_end(from1).is_ok());
    ASSERT_TRUE(b.first.read_to_end(from2).is_ok());
    EXPECT_EQ(text(from1), "eee") << fork_path;
    EXPECT_EQ(text(from2), "ooo") << fork_path;
  }
}

TEST_F(Process, NoDescriptorsLeakIntoChildren) {
  // Descriptors this test program itself was given without close-on-exec are not ours.
  std::vector<std::string> inherited;
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    // A result of -1 means that the descriptor is not open.
    if (flags != -1 && !(flags & FD_CLOEXEC)) inherited.push_back(std::to_string(fd));
  }
  for (bool fork_path : {false, true}) {
    for (bool pidfd : {false, true}) {
      Command c = child({"leaks"});
      c.args(inherited);
      // The pipe and the pidfd add descriptors on the parent's side, which are the ones that could
      // leak.
      c.stdin(Stdio::piped()).create_pidfd(pidfd);
      if (fork_path) force_fork(c);
      hesk::process::Output o = output_of(c);
      EXPECT_EQ(text(o.stdout), "") << "fork " << fork_path << " pidfd " << pidfd;
    }
  }
}

TEST_F(Process, MegabytesOnBothPipesAtOnce) {
  // 4 << 20 is 4194304 bytes per stream, far more than a pipe holds by default. A parent that read
  // one stream to its end before the other could leave the child blocked on the full one, with
  // both waiting forever.
  constexpr size_t EACH = 4 << 20;
  hesk::process::Output o = output_of(child({"both", std::to_string(EACH)}));
  ASSERT_TRUE(o.status.success());
  ASSERT_EQ(o.stdout.len(), EACH);
  ASSERT_EQ(o.stderr.len(), EACH);
  EXPECT_EQ(text(o.stdout), std::string(EACH, 'o'));
  EXPECT_EQ(text(o.stderr), std::string(EACH, 'e'));
  // Only one stream captured: the other is inherited.
  Command err_only = child({"both", "1048576"});
  // An explicit setting wins over the capture that `output()` would otherwise arrange, so this
  // stream comes back empty.
  err_only.stdout(Stdio::null());
  o = output_of(err_only);
  EXPECT_EQ(o.stdout.len(), 0u);
  EXPECT_EQ(o.stderr.len(), 1048576u);
}

TEST_F(Process, WaitTryWaitKillAndPidfds) {
  for (bool pidfd : {false, true}) {
    Command c = child({"sleep"});
    c.create_pidfd(pidfd);
    hesk::process::Child ch = ok(c.spawn());
    auto fd = ch.pidfd();
    EXPECT_EQ(fd.is_ok(), pidfd);
    if (!pidfd) {
      EXPECT_EQ(err_text(fd), "No pidfd was created.");
      EXPECT_EQ(fd.error().kind(), ErrorKind::Uncategorized);
    }
    auto running = ok(ch.try_wait());
    // The child is still sleeping, so there is no status yet, and asking must not block.
    EXPECT_FALSE(running.is_some());
    ASSERT_TRUE(ch.kill().is_ok());
    hesk::process::ExitStatus s = ok(ch.wait());
    EXPECT_EQ(s.signal(), os_code(SIGKILL));
    EXPECT_EQ(hesk_test::display(s), "signal: 9 (SIGKILL)");
    // Known status: no signal is sent, and waiting again answers at once.
    EXPECT_TRUE(ch.kill().is_ok());
    EXPECT_EQ(ok(ch.wait()), s);
    EXPECT_EQ(ok(ch.try_wait()), keel::Option<hesk::process::ExitStatus>(s));
  }
  // into_pidfd: the descriptor, or the child back.
  Command c = child({"exit", "4"});
  c.create_pidfd(true);
  // Turning the child into its pidfd consumes it, so the wait below goes through the descriptor
  // and is what reaps the process.
  auto fd = static_cast<hesk::process::Child&&>(ok(c.spawn())).into_pidfd();
  ASSERT_TRUE(fd.is_ok());
  EXPECT_EQ(ok(fd.value().wait()).code(), os_code(4));
  // No pidfd was requested, so the error carries the child itself. Without that the caller could
  // no longer wait for it.
  auto back = static_cast<hesk::process::Child&&>(ok(child({"exit", "5"}).spawn())).into_pidfd();
  ASSERT_TRUE(back.is_err());
  EXPECT_EQ(ok(back.error().wait()).code(), os_code(5));
}

TEST_F(Process, ExitCodesAndSignals) {
  hesk::process::ExitStatus three = ok(child({"exit", "3"}).status());
  EXPECT_EQ(three.code(), os_code(3));
  auto e = three.exit_ok();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(hesk_test::display(e.error()), "process exited unsuccessfully: exit status: 3");
  EXPECT_EQ(e.error().code(), os_code(3));
  EXPECT_TRUE(ok(child({"exit", "0"}).status()).exit_ok().is_ok());

  hesk::process::ExitStatus term = ok(child({"raise", "15"}).status());
  EXPECT_EQ(term.signal(), os_code(SIGTERM));
  // A process ended by a signal has no exit code, so a status gives one or the other.
  EXPECT_FALSE(term.code().is_some());
  EXPECT_EQ(hesk_test::display(term), "signal: 15 (SIGTERM)");
}

TEST_F(Process, ChildrenGetSigpipeBackAtItsDefault) {
  // This test program never went through start-up's SIGPIPE policy, so every child gets the
  // default action back even though this process ignores the signal.
  struct sigaction old;
  struct sigaction ign = {};
  // An ignored signal stays ignored across exec, whereas a handler is reset to the default.
  // Ignoring is therefore the case in which the spawn itself must restore the default.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  for (bool fork_path : {false, true}) {
    Command c = child({"sigpipe"});
    if (fork_path) force_fork(c);
    EXPECT_EQ(text(output_of(c).stdout), "default\n") << fork_path;
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

// Written by the signal handlers of the tests below. This is the type that the language allows a
// handler to write to, and each round sets it back to 0 before starting the timer.
volatile sig_atomic_t ALARMS = 0;

TEST_F(Process, InterruptedErrorChannelReadsAreRetried) {
  struct sigaction sa = {}, old;
  sa.sa_handler = [](int) { ALARMS = ALARMS + 1; };
  sa.sa_flags = 0;  // no SA_RESTART: the parent's receive fails with EINTR
  ::sigaction(SIGALRM, &sa, &old);
  // The first field is the interval and the second the first delay, so an alarm comes every 5 ms.
  // The all-zero `off` stops the timer.
  struct itimerval every_5ms = {{0, 5000}, {0, 5000}}, off = {};
  for (bool pidfd : {false, true}) {
    ALARMS = 0;
    ::setitimer(ITIMER_REAL, &every_5ms, nullptr);
    Command c = child({"exit", "0"});
    // A forked child does not inherit the interval timer, so its 100 ms sleep runs undisturbed
    // while the parent waits in its receive. About 20 alarms fit in that time, and the test asks
    // for more than 2.
    c.create_pidfd(pidfd).pre_exec([] {
      ::usleep(100000);
      return hesk::io::Result<keel::Unit>(keel::Err(hesk::io::Error::from_raw_os_error(ERANGE)));
    });
    auto r = c.spawn();
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().raw_os_error(), os_code(ERANGE));
    EXPECT_GT(ALARMS, 2);
  }
  ::sigaction(SIGALRM, &old, nullptr);
}

// Every wait, on a pidfd or on the process id, goes on through signals whose handlers do
// not restart calls, and output() keeps what it captured.
TEST_F(Process, SignalsInterruptNoWait) {
  struct sigaction sa = {}, old;
  sa.sa_handler = [](int) { ALARMS = ALARMS + 1; };
  sa.sa_flags = 0;
  ::sigaction(SIGALRM, &sa, &old);
  struct itimerval every_100us = {{0, 100}, {0, 100}}, off = {};
  for (bool pidfd : {false, true}) {
    ALARMS = 0;
    ::setitimer(ITIMER_REAL, &every_100us, nullptr);
    for (int round = 0; round < 3; ++round) {
      // 200000 bytes per stream exceed a pipe's default capacity, so the child depends on the
      // parent reading on while alarms arrive.
      Command c = child({"both", "200000"});
      c.create_pidfd(pidfd);
      hesk::io::Result<hesk::process::Output> o = c.output();
      ASSERT_TRUE(o.is_ok()) << pidfd << ": " << err_text(o);
      EXPECT_EQ(o.value().stdout.len(), 200000u);
      EXPECT_EQ(o.value().stderr.len(), 200000u);
      EXPECT_TRUE(o.value().status.success());
      // The streams close long before the child ends, so the wait is what the signals hit.
      Command hush = child({"hush", "20"});
      hush.create_pidfd(pidfd);
      o = hush.output();
      ASSERT_TRUE(o.is_ok()) << pidfd << ": " << err_text(o);
      EXPECT_EQ(text(o.value().stdout), "o");
      EXPECT_EQ(text(o.value().stderr), "e");

      Command nap = child({"nap", "20"});
      nap.create_pidfd(pidfd);
      auto st = nap.status();
      ASSERT_TRUE(st.is_ok()) << pidfd << ": " << err_text(st);
      EXPECT_EQ(st.value().code(), os_code(0));

      Command exit7 = child({"nap", "20"});
      // The extra argument makes the child's words `nap 20 7`, where 7 is the exit code. A
      // distinct code shows that the status is the child's own and not a default.
      exit7.create_pidfd(pidfd).args({"7"});
      hesk::process::Child ch = ok(exit7.spawn());
      auto w = ch.wait();
      ASSERT_TRUE(w.is_ok()) << pidfd << ": " << err_text(w);
      EXPECT_EQ(w.value().code(), os_code(7));
    }
    ::setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_GT(ALARMS, 10) << pidfd;
  }
  ::sigaction(SIGALRM, &old, nullptr);
}

TEST_F(Process, ExecReplacesTheProcessOrReportsWhy) {
  // Exec replaces the calling process, so it runs in a fork and the test program carries on.
  pid_t pid = ::fork();
  if (pid == 0) {
    // `exec` returns only on failure. The fork would then exit with 101 if the error has an OS
    // code, or 100 if not, so neither can be mistaken for the 6 expected from the child program.
    hesk::io::Error e = child({"exit", "6"}).exec();
    ::_exit(100 + e.raw_os_error().is_some());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 6);
  hesk::io::Error missing = Command("/nonexistent/hesk").exec();
  EXPECT_EQ(missing.raw_os_error(), os_code(ENOENT));

  // A failed exec leaves the caller's SIGPIPE disposition as it was, whatever it was.
  struct sigaction old;
  ::sigaction(SIGPIPE, nullptr, &old);
  // Ignored, handled and default: the three states a caller may have set. Children get SIGPIPE's
  // default back, so an exec that fails has to undo that change in the calling process.
  struct Case {
    void (*handler)(int);
    int flags;
  } cases[] = {{SIG_IGN, 0}, {[](int) {}, SA_RESTART}, {SIG_DFL, 0}};
  for (const Case& k : cases) {
    struct sigaction set = {}, now = {};
    set.sa_handler = k.handler;
    set.sa_flags = k.flags;
    ::sigaction(SIGPIPE, &set, nullptr);
    EXPECT_EQ(Command("/nonexistent/hesk").exec().raw_os_error(), os_code(ENOENT));
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, k.handler);
    // Only the SA_RESTART bit is compared, since `k.flags` is either that bit or 0. A restore that
    // kept the handler but lost its flags would fail in the second case.
    EXPECT_EQ(now.sa_flags & SA_RESTART, k.flags);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
