// An entry function that returns a Result: an error is printed as "Error: " and its Debug
// form, exit code 1; an integer success value is the exit code.
#include "hesk/fs.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

keel::Result<int, hesk::io::Error> run() {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() < 2) return keel::Ok(3);
  // Reads the file named by the argument, propagating the error.
  HESK_TRY_LET(auto text, hesk::fs::read_to_string(args.remaining()[1].as_os_str()));
  hesk::print<"{}">(text);
  return keel::Ok(0);
}

}  // namespace

HESK_MAIN(run)
