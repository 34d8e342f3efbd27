// A panic at the end of a known call chain, reported with a backtrace.
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"
#include "keel/panicking.h"

// Panics at the bottom of one of two call chains. With no argument, entry goes through the three
// chain functions; with one, recurse counts down from 300 to 0 and panics in its 301st frame. The
// empty asm after a nested call keeps that call from becoming a tail jump, which would drop the
// caller's frame from the trace.
extern "C" __attribute__((noinline, used)) void chain_level3() {
  keel::panicking::panic("deep failure");
}
extern "C" __attribute__((noinline, used)) void chain_level2() {
  chain_level3();
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline, used)) void chain_level1() {
  chain_level2();
  asm volatile("" ::: "memory");
}

extern "C" __attribute__((noinline, used)) void recurse(int depth) {
  if (depth == 0) keel::panicking::panic("bottom reached");
  recurse(depth - 1);
  asm volatile("" ::: "memory");
}

int entry() {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() > 1) recurse(300);
  chain_level1();
  return 0;
}

HESK_MAIN(entry)
