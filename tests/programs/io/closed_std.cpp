// Closed standard descriptors: EBADF on 0, 1 and 2 is a silent success.
#include <unistd.h>

#include <cstring>

#include "alloc/string.h"
#include "hesk/io/stdio.h"
#include "hesk/main.h"
#include "support.h"

namespace {

int failures = 0;
// A copy of descriptor 2, made before any descriptor is closed, so that check can still report
// once 0, 1 and 2 are gone.
int report_fd = -1;

// Counts a failure and carries on, so one run reports each failed check; run turns the count into
// the exit code.
void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  prog::raw(report_fd, "failed: ");
  prog::raw(report_fd, what);
  prog::raw(report_fd, "\n");
}

int run() {
  report_fd = ::dup(2);
  bool quiet = prog::arg_is(1, "quiet");

  ::close(1);
  prog::print("lost line\n");
  prog::print("partial, flushed at exit into nothing");
  check(hesk::io::stdout().write_all(prog::bytes("x\n")).is_ok(), "stdout write_all");
  check(hesk::io::stdout().flush().is_ok(), "stdout flush");
  hesk::io::stdio::StdoutRaw out;
  // The raw handle skips the line buffer, so this result comes from the write to the closed
  // descriptor itself.
  auto w = out.write(prog::bytes("abc"));
  check(w.is_ok() && w.value() == 3, "raw write reports the whole span");
  hesk::io::IoSlice parts[2] = {hesk::io::IoSlice(prog::bytes("ab")), hesk::io::IoSlice(prog::bytes("cde"))};
  auto wv = out.write_vectored(keel::Slice<const hesk::io::IoSlice>(parts, 2));
  // The count is the sum over both buffers: 2 for "ab" plus 3 for "cde".
  check(wv.is_ok() && wv.value() == 5, "raw write_vectored reports every buffer");

  ::close(0);
  alloc::String line;
  auto r = hesk::io::stdin().read_line(line);
  // A closed input has to look like end of file: success, a count of 0 and an untouched string.
  check(r.is_ok() && r.value() == 0 && line.is_empty(), "read_line at a closed descriptor");
  alloc::Vec<keel::u8> all;
  auto e = hesk::io::stdin().read_to_end(all);
  check(e.is_ok() && e.value() == 0, "read_to_end at a closed descriptor");
  alloc::String text;
  hesk::io::stdio::StdinRaw in;
  check(in.read_to_string(text).is_ok(), "raw read_to_string");

  ::close(2);
  prog::eprint("lost error line\n");
  check(hesk::io::stderr().write_all(prog::bytes("y\n")).is_ok(), "stderr write_all");

  // The argument "quiet" drops only this summary; failed checks are still printed.
  if (!quiet) prog::raw(report_fd, failures ? "failures\n" : "ok\n");
  return failures ? 1 : 0;
}

}  // namespace

HESK_MAIN(run)
