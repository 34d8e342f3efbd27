// Whether Backtrace::capture captures, as the environment decides.
#include <stdio.h>

#include "hesk/backtrace.h"
#include "hesk/main.h"

int entry() {
  using hesk::backtrace::Backtrace;
  Backtrace b = Backtrace::capture();
  printf("%s\n", b.status() == Backtrace::Status::Captured ? "captured" : "disabled");
  Backtrace again = Backtrace::capture();  // the decision is kept
  return again.status() == b.status() ? 0 : 1;
}

HESK_MAIN(entry)
