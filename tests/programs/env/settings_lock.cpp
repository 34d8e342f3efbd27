// The library's own first reads of its VORN_* settings (the default thread stack size, whether
// backtraces are captured) wait for the environment lock like every other read: while this
// program holds the lock for writing, a thread that needs them does not get past them.
#include <pthread.h>
#include <string.h>

#include "hesk/backtrace.h"
#include "hesk/env.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/os.h"
#include "hesk/thread/mod.h"

namespace {

int done = 0;

void* first_spawn(void*) {
  (void)hesk::thread::spawn([] { return 0; }).join();
  __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
  return nullptr;
}

void* first_capture(void*) {
  (void)hesk::backtrace::Backtrace::capture();
  __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
  return nullptr;
}

int entry() {
  auto args = hesk::env::args_os();
  keel::Option<hesk::ffi::OsString> mode;
  for (auto& a : args) mode = std::move(a);
  bool spawn = mode && mode->as_bytes().len == 5 && memcmp(mode->as_bytes().ptr, "spawn", 5) == 0;
  pthread_t t;
  {
    auto guard = hesk::sys::pal::unix::os::ENV_LOCK.write();
    if (pthread_create(&t, nullptr, spawn ? first_spawn : first_capture, nullptr) != 0) return 2;
    hesk::thread::sleep(keel::time::Duration::from_millis(300));
    hesk::println<"while the environment is locked: {}">(__atomic_load_n(&done, __ATOMIC_ACQUIRE));
  }
  pthread_join(t, nullptr);
  hesk::println<"after: {}">(__atomic_load_n(&done, __ATOMIC_ACQUIRE));
  return 0;
}

}  // namespace

HESK_MAIN(entry)
