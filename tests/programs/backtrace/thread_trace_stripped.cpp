// The program of thread_trace.cpp linked without a static symbol table: the short backtrace
// of a spawned thread still stops at the thread's body (the marker is a symbol of the library).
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
