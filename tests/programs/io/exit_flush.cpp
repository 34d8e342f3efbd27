// Line buffering of standard output and the exit-time flush: partial lines wait in the
// buffer until a line feed or exit; after the cleanup, output goes straight to descriptor 1.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "hesk/main.h"
#include "hesk/rt.h"
#include "support.h"

namespace {

void late_print() {
  prog::print("late");
  prog::raw(1, "!\n");
}

int run() {
  if (prog::arg_is(1, "return")) {
    prog::print("partial");
    return 0;
  }
  if (prog::arg_is(1, "exit7")) {
    prog::print("line\n");
    prog::print("before exit");
    hesk::process::exit(7);
  }
  if (prog::arg_is(1, "interleave")) {
    prog::print("a");
    prog::raw(1, "b");
    prog::print("c\n");
    prog::raw(1, "d");
    prog::print("e");
    hesk::io::stdout().flush().is_ok() ? prog::raw(1, "f") : prog::raw(1, "?");
    return 0;
  }
  if (prog::arg_is(1, "atexit")) {
    ::atexit(late_print);
    prog::print("tail");
    return 0;
  }
  if (prog::arg_is(1, "never_used")) {
    ::atexit(late_print);
    return 3;
  }
  if (prog::arg_is(1, "long")) {
    // Longer than the buffer: nothing is lost or reordered.
    std::string s;
    for (int i = 0; i < 3000; ++i) s += char('a' + i % 26);
    prog::print(keel::Str(s.data(), s.size()));
    prog::raw(2, "mid\n");
    prog::print("\nend");
    return 0;
  }
  return 1;
}


}  // namespace

HESK_MAIN(run)
