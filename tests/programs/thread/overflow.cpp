// Stack overflow reports, and faults that are not overflows.
#include "hesk/main.h"
#include "hesk/thread/mod.h"
#include "thread/thread_common.h"

using namespace thread_test;

namespace {

int run() {
  if (is("named")) {
    auto h = take(hesk::thread::Builder().name("worker").spawn([] { recurse(0); }));
    (void)std::move(h).join();
  } else if (is("unnamed")) {
    (void)hesk::thread::spawn([] { recurse(0); }).join();
  } else if (is("main")) {
    recurse(0);
  } else if (is("null")) {
    volatile int* volatile p = nullptr;
    *p = 1;
  } else if (is("null_thread")) {
    (void)hesk::thread::spawn([] {
      volatile int* volatile p = nullptr;
      *p = 1;
    }).join();
  }
  out("survived\n");
  return 0;
}

}  // namespace

HESK_MAIN(run)
