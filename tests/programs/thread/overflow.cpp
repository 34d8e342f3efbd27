// Stack overflow reports, and faults that are not overflows.
#include "hesk/main.h"
#include "hesk/sys/pal/unix/stack_overflow.h"
#include "hesk/thread/mod.h"
#include "thread/thread_common.h"

using namespace thread_test;

namespace {

// A store through a null pointer, hidden from the undefined-behaviour checker.
__attribute__((no_sanitize("undefined"), noinline)) void store_to_null() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

int run() {
  if (is("named")) {
    auto h = take(hesk::thread::Builder().name("worker").spawn([] { recurse(0); }));
    (void)std::move(h).join();
  } else if (is("unnamed")) {
    (void)hesk::thread::spawn([] { recurse(0); }).join();
  } else if (is("main")) {
    recurse(0);
  } else if (is("null")) {
    store_to_null();
  } else if (is("altstack_fails")) {
    // An alternate stack that cannot be mapped: the panic happens in the thread's start
    // routine, which cannot unwind.
    hesk::sys::pal::unix::stack_overflow::PAGE_SIZE = size_t(1) << 60;
    (void)hesk::thread::spawn([] {}).join();
  } else if (is("null_thread")) {
    (void)hesk::thread::spawn([] { store_to_null(); }).join();
  }
  out("survived\n");
  return 0;
}

}  // namespace

HESK_MAIN(run)
