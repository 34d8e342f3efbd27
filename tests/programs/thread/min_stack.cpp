// The default stack size of spawned threads and the builder's explicit sizes.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include "hesk/main.h"
#include "hesk/sys/pal/unix/thread.h"
#include "hesk/thread/mod.h"
#include "thread/thread_common.h"

using namespace thread_test;
namespace ht = hesk::thread;

namespace {

size_t own_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

int run() {
  char line[128];
  size_t dflt = take(ht::spawn([] { return own_stack_size(); }).join());
  // Changing the variable after the first spawn has no effect.
  setenv("VORN_MIN_STACK", "8388608", 1);
  size_t again = take(ht::spawn([] { return own_stack_size(); }).join());
  snprintf(line, sizeof line, "default=%zu again=%zu\n", dflt, again);
  out(line);

  // One byte is raised to the platform minimum.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t min = hesk::sys::pal::unix::thread::min_stack_size(&attr);
  pthread_attr_destroy(&attr);
  auto h = take(ht::Builder().stack_size(1).spawn([] { return own_stack_size(); }));
  size_t tiny = take(std::move(h).join());
  snprintf(line, sizeof line, "tiny_at_least_min=%d\n", tiny + 65536 > min);
  out(line);
  return 0;
}

}  // namespace

HESK_MAIN(run)
