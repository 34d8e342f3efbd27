// A panic in a spawned thread, reported with a short backtrace that starts at the panic and
// stops at the thread's body.
#include "hesk/main.h"
#include "hesk/thread/mod.h"
#include "keel/panicking.h"

extern "C" __attribute__((noinline, used)) void worker_inner() { keel::panicking::panic("worker failed"); }
extern "C" __attribute__((noinline, used)) void worker_outer() {
  worker_inner();
  asm volatile("" ::: "memory");
}

int entry() {
  auto h = hesk::thread::Builder().name("worker").spawn([] { worker_outer(); });
  if (h.is_err()) return 2;
  return std::move(h.value()).join().is_err() ? 0 : 1;
}

HESK_MAIN(entry)
