// runner: runs other programs the way a build script does: one with arguments and captured
// output, one fed through a pipe, one that fails, and one that does not exist.
#include "hesk/prelude.h"

using namespace hesk::prelude;
using hesk::process::Command;
using hesk::process::Stdio;

namespace {

Str text(const Vec<keel::u8>& bytes) { return Str::from_utf8_unchecked(bytes.as_slice()); }

Result<Unit, hesk::io::Error> run() {
  // Arguments in, output captured.
  Command echo("echo");
  echo.args({"hello", "from", "a child"});
  HESK_TRY_LET(hesk::process::Output said, echo.output());
  print<"echo said {:?} and exited with {}\n">(text(said.stdout), said.status);

  // Standard input through a pipe: the child sees its end of input when the pipe closes.
  Command sort("sort");
  sort.env("LC_ALL", "C").stdin(Stdio::piped()).stdout(Stdio::piped());
  HESK_TRY_LET(hesk::process::Child child, sort.spawn());
  HESK_TRY_STMT(child.stdin.value().write_all(Str("pear\napple\nfig\n").as_bytes()));
  child.stdin = None;
  HESK_TRY_LET(hesk::process::Output sorted, std::move(child).wait_with_output());
  for (Str line : keel::str::lines(text(sorted.stdout))) println<"sorted: {}">(line);

  // A failing program: its status, not an error.
  HESK_TRY_LET(hesk::process::ExitStatus status, Command("sh").args({"-c", "exit 3"}).status());
  println<"sh -c 'exit 3': {} (success: {}, code {:?})">(status, status.success(), status.code());

  // A program that cannot start: an error, here reported and not propagated. (Under
  // qemu-user the spawn cannot see the exec fail; the child then exits with status 127.)
  auto missing = Command("no-such-program-hesk-example").status();
  if (missing.is_err()) println<"no-such-program-hesk-example: could not start: {}">(missing.error());
  else println<"no-such-program-hesk-example: could not start: {}">(missing.value());
  return Ok();
}

}  // namespace

HESK_MAIN(run)
