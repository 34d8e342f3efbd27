// Panics raised through the front end's templates (panic<"...">, assert_eq, a thread's
// closure, the entry wrapper), built without optimisation so that each template is a frame of
// its own. Usage: frontend_trace MODE, MODE one of main, thread, assert, todo, unreachable.
#include <cstring>

#include "hesk/main.h"
#include "hesk/panic.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/thread/mod.h"

extern "C" __attribute__((noinline, used)) void fail_here(int mode, int v) {
  if (mode == 0) hesk::panic::panic<"value {} is out of range">(v);
  if (mode == 1) hesk::panic::panic<"worker got {}">(v);
  if (mode == 2) hesk::assert_eq<"sizes differ for {}">(v, 3, v);
  if (mode == 3) hesk::todo<"case {}">(v);
  if (mode == 4) hesk::unreachable<"state {} at {}">(v, mode);
  hesk::panic::panic<"mode {}">(mode);
}
extern "C" __attribute__((noinline, used)) void call_chain(int mode) {
  fail_here(mode, 41);
  asm volatile("" ::: "memory");
}

extern "C" int entry() {
  static const char* const MODES[] = {"main", "thread", "assert", "todo", "unreachable"};
  namespace args = hesk::sys::pal::unix::args;
  const char* arg = args::raw_argc() > 1 ? reinterpret_cast<const char*>(args::raw_argv()[1]) : "";
  int mode = 0;
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(arg, MODES[i]) == 0) mode = i;
  if (mode != 1) call_chain(mode);
  auto h = hesk::thread::Builder().name("worker").spawn([] { call_chain(1); });
  return std::move(h.value()).join().is_err() ? 0 : 1;
}

HESK_MAIN(entry)
