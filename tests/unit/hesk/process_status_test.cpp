// Exit statuses and their texts, the waitid conversion, exit codes, pipes, and the Debug
// forms of commands, their environment, streams, children and captured output.
#include <fcntl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "hesk/pipe.h"
#include "hesk/process.h"
#include "unit/expect_panic.h"
#include "unit/hesk/process_support.h"
#include "unit/support/render.h"

using hesk::process::Command;
using hesk::process::ExitStatus;
using hesk::sys::pal::unix::process::process_inner::status_from_waitid;

namespace {

// Each raw value follows the wait status layout: the exit code in bits 8 to 15, the terminating
// signal in the low seven bits and 0x80 for a core dump. A low byte of 0x7F means stopped, with
// the signal one byte up. So 0x86 is 0x80 plus signal 6, and 0x137F is a stop by signal 0x13,
// which is 19. Signal 40 has no name, so its text is the number alone. 0xFF fits none of the forms
// and is printed in decimal and hex.
TEST(ExitStatusText, EveryKindOfStatus) {
  struct Case {
    int raw;
    const char* display;
  } cases[] = {
      {0, "exit status: 0"},
      {256, "exit status: 1"},
      {0xFF00, "exit status: 255"},
      {9, "signal: 9 (SIGKILL)"},
      {0x86, "signal: 6 (SIGABRT) (core dumped)"},
      {13, "signal: 13 (SIGPIPE)"},
      {31, "signal: 31 (SIGSYS)"},
      {40, "signal: 40"},
      {0x137F, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
      {0x287F, "stopped (not terminated) by signal: 40"},
      {0xFFFF, "continued (WIFCONTINUED)"},
      {0xFF, "unrecognised wait status: 255 0xff"},
  };
  for (const Case& c : cases) {
    ExitStatus s = ExitStatus::from_raw(c.raw);
    EXPECT_EQ(hesk_test::display(s), c.display) << c.raw;
    // The accessors agree with the C library's macros.
    EXPECT_EQ(s.code().is_some(), bool(WIFEXITED(c.raw))) << c.raw;
    if (WIFEXITED(c.raw)) EXPECT_EQ(*s.code(), WEXITSTATUS(c.raw));
    EXPECT_EQ(s.signal().is_some(), bool(WIFSIGNALED(c.raw))) << c.raw;
    if (WIFSIGNALED(c.raw)) EXPECT_EQ(*s.signal(), WTERMSIG(c.raw));
    // WCOREDUMP looks only at bit 0x80, which is also set in 0xFF and 0xFFFF. It therefore counts
    // only together with WIFSIGNALED.
    EXPECT_EQ(s.core_dumped(), WIFSIGNALED(c.raw) && WCOREDUMP(c.raw)) << c.raw;
    EXPECT_EQ(s.stopped_signal().is_some(), bool(WIFSTOPPED(c.raw))) << c.raw;
    EXPECT_EQ(s.continued(), bool(WIFCONTINUED(c.raw))) << c.raw;
    EXPECT_EQ(s.success(), c.raw == 0);
  }
  EXPECT_EQ(hesk_test::debug(ExitStatus::from_raw(256)), "ExitStatus(unix_wait_status(256))");
  // exit_ok turns a status other than zero into an error that keeps the raw value, so 256 shows up
  // again unchanged.
  EXPECT_EQ(hesk_test::debug(ExitStatus::from_raw(256).exit_ok().error()), "ExitStatusError(unix_wait_status(256))");
  EXPECT_EQ(hesk_test::display(ExitStatus::from_raw(9).exit_ok().error()), "process exited unsuccessfully: signal: 9 (SIGKILL)");
}

TEST(ExitStatusText, ErrorCodes) {
  EXPECT_EQ(ExitStatus::from_raw(0x300).exit_ok().error().code(), keel::Option<keel::i32>(3));
  // A process ended by a signal has no exit code, so the error's code is empty rather than 0.
  EXPECT_FALSE(ExitStatus::from_raw(9).exit_ok().error().code().is_some());
  // A non-zero status whose code byte is 0 cannot be a non-zero code.
  auto rec = hesk_test::capture_panic([] { (void)ExitStatus::from_raw(0x10000).exit_ok().error().code_nonzero(); });
  // In 0x10000 the low 16 bits are zero, which reads as an exit with code 0. The whole value is
  // still not zero, so exit_ok gives an error and the panic comes from code_nonzero.
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(rec.message, "called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
}

// waitid reports the kind and the value separately, and status_from_waitid packs them into one
// wait status. Only the low byte of an exit code survives: 0x1FF becomes 0xFF00. A trap is packed
// like a stop, 5 giving 0x57F, and a continue gives 0xFFFF whatever its signal.
TEST(ExitStatusText, WaitidCodesBecomeWaitStatuses) {
  struct Case {
    int code, status, raw;
  } cases[] = {
      {CLD_EXITED, 3, 0x300},  {CLD_EXITED, 0x1FF, 0xFF00}, {CLD_KILLED, 9, 9},     {CLD_DUMPED, 6, 0x86},
      {CLD_STOPPED, 19, 0x137F}, {CLD_TRAPPED, 5, 0x57F},   {CLD_CONTINUED, 18, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(status_from_waitid(c.code, c.status), c.raw) << c.code;
  auto rec = hesk_test::capture_panic([] { (void)status_from_waitid(99, 0); });
  EXPECT_EQ(rec.message, "internal error: entered unreachable code: waitid() should only return the above codes");
}

TEST(ExitCodes, ValuesAndDebug) {
  EXPECT_EQ(hesk::process::ExitCode::SUCCESS.to_i32(), 0);
  EXPECT_EQ(hesk::process::ExitCode::FAILURE.to_i32(), 1);
  EXPECT_EQ(hesk_test::debug(hesk::process::ExitCode::from(3)), "ExitCode(unix_exit_status(3))");
}

TEST(Pipes, EndsAreCloseOnExecAndClone) {
  auto ends = fs_support::ok(hesk::pipe::pipe());
  // Without the flag, a program started by another test thread or a later spawn would inherit the
  // ends, and a stray write end keeps the reader from seeing end of file.
  for (int fd : {ends.first.as_raw_fd(), ends.second.as_raw_fd()}) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  auto writer2 = fs_support::ok(ends.second.try_clone());
  // Descriptors 0 to 2 are the standard streams, so the clone must land above them.
  EXPECT_GT(writer2.as_raw_fd(), 2);
  ASSERT_TRUE(ends.second.write_all(fs_support::B("ab")).is_ok());
  ASSERT_TRUE(writer2.write_all(fs_support::B("cd")).is_ok());
  { auto drop = static_cast<hesk::pipe::PipeWriter&&>(ends.second); }
  { auto drop = static_cast<hesk::pipe::PipeWriter&&>(writer2); }
  alloc::Vec<keel::u8> got;
  // read_to_end returns only once every write end is closed, which is why both writers were moved
  // into short-lived locals first.
  ASSERT_TRUE(ends.first.read_to_end(got).is_ok());
  EXPECT_EQ(process_support::text(got), "abcd");
}

TEST(ProcessDebug, CommandPlainAndAlternate) {
  Command c("prog");
  EXPECT_EQ(hesk_test::debug(c), "\"prog\"");
  c.arg("a b").arg("\"q\"");
  EXPECT_EQ(hesk_test::debug(c), "\"prog\" \"a b\" \"\\\"q\\\"\"");
  c.current_dir("/tmp").env("B", "2").env_remove("A").env("C", "x y").arg0("alias");
  // Removed variables come first as -u, then the set ones in key order. The program stands in
  // brackets because argument 0 was changed to something else.
  EXPECT_EQ(hesk_test::debug(c), "cd \"/tmp\" && env -u A B=\"2\" C=\"x y\" [\"prog\"] \"alias\" \"a b\" \"\\\"q\\\"\"");
  Command cleared("/bin/p");
  cleared.env("X", "1").env_clear().env("Y", "2").env_remove("Z");
  // env_clear also forgets X, which was set before it. Removing Z afterwards leaves no trace,
  // since -i already starts from nothing.
  EXPECT_EQ(hesk_test::debug(cleared), "env -i Y=\"2\" \"/bin/p\"");

  Command alt("prog");
  alt.arg("x").stdout(hesk::process::Stdio::null()).uid(7).groups({1, 2}).process_group(0);
  EXPECT_EQ(hesk_test::to_std(alloc::format<"{:?}">(alt)), "\"prog\" \"x\"");
  // The alternate form lists the stored fields, with argument 0 at the head of args. Settings that
  // were not made, such as stdin, are left out.
  EXPECT_EQ(hesk_test::debug_alt(alt),
            "Command {\n    program: \"prog\",\n    args: [\n        \"prog\",\n        \"x\",\n    ],\n"
            "    uid: 7,\n    groups: [\n        1,\n        2,\n    ],\n    stdout: Null,\n    pgroup: 0,\n"
            "    create_pidfd: false,\n}");
  // The accessors give the stored bytes; the arguments skip argument 0.
  EXPECT_EQ(fs_support::S(c.get_program().bytes), "prog");
  auto args = c.get_args();
  ASSERT_EQ(args.len(), 2u);
  EXPECT_EQ(fs_support::S(args[1].bytes), "\"q\"");
  auto envs = c.get_envs();
  // A removal is kept as an entry without a value, so A counts here and sorts ahead of B although
  // B was added first.
  ASSERT_EQ(envs.len(), 3u);
  EXPECT_EQ(fs_support::S(envs[0].first.bytes), "A");
  EXPECT_FALSE(envs[0].second.is_some());
  EXPECT_EQ(fs_support::S(envs[2].second->bytes), "x y");
  EXPECT_EQ(fs_support::S(c.get_current_dir()->as_os_str().bytes), "/tmp");

  Command with_env("p");
  with_env.env("K", "v").env_remove("R");
  EXPECT_EQ(hesk_test::debug(with_env.as_inner().env()), "CommandEnv { clear: false, vars: {\"K\": Some(\"v\"), \"R\": None} }");
}

TEST(ProcessDebug, OutputStreamsAndChild) {
  hesk::process::Output text_out{ExitStatus::from_raw(0), alloc::Vec<keel::u8>::from_slice(fs_support::B("hi\n")),
                                 alloc::Vec<keel::u8>()};
  EXPECT_EQ(hesk_test::debug(text_out),
            "Output { status: ExitStatus(unix_wait_status(0)), stdout: \"hi\\n\", stderr: \"\" }");
  // 0xFF cannot occur in UTF-8, so this output is shown as a list of numbers instead of a quoted
  // string.
  const keel::u8 bad[] = {0x61, 0xFF};
  hesk::process::Output bytes_out{ExitStatus::from_raw(256), alloc::Vec<keel::u8>::from_slice(keel::Bytes(bad, 2)),
                                  alloc::Vec<keel::u8>()};
  EXPECT_EQ(hesk_test::debug(bytes_out),
            "Output { status: ExitStatus(unix_wait_status(256)), stdout: [97, 255], stderr: \"\" }");
  EXPECT_EQ(hesk_test::debug(hesk::process::Stdio::piped()), "Stdio { .. }");

  // Only stdout is piped, so it is the only stream the child handle holds. The wait at the end
  // also reaps the process.
  Command c = process_support::child({"exit", "0"});
  c.stdout(hesk::process::Stdio::piped());
  hesk::process::Child ch = fs_support::ok(c.spawn());
  EXPECT_EQ(hesk_test::debug(ch), "Child { stdin: None, stdout: Some(ChildStdout { .. }), stderr: None, .. }");
  EXPECT_TRUE(fs_support::ok(ch.wait()).success());
}

}  // namespace
