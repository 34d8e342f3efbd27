// A panic at the end of a known call chain, reported with a backtrace.
#include "hesk/main.h"
#include "keel/panicking.h"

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

int entry() {
  chain_level1();
  return 0;
}

HESK_MAIN(entry)
