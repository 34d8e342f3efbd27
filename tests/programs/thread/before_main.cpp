// Code that runs before start-up: an id drawn early is kept; a handle made early is fatal.
#include <stdlib.h>
#include <string.h>

#include "hesk/main.h"
#include "hesk/thread/mod.h"
#include "thread/thread_common.h"

using namespace thread_test;
namespace ht = hesk::thread;

namespace {

keel::u64 EARLY_ID = 0;

__attribute__((constructor)) void before_main() {
  const char* what = getenv("BEFORE_MAIN");
  if (!what) return;
  // An id drawn by another thread first shows that the kept id is this thread's own.
  if (strcmp(what, "id") == 0) {
    (void)ht::ThreadId::new_();
    EARLY_ID = ht::current_id().as_u64();
  }
  if (strcmp(what, "current") == 0) (void)ht::current();
  if (strcmp(what, "exhaust") == 0) ht::id_counter::COUNTER = UINT64_MAX;
}

int run() {
  ht::Thread t = ht::current();
  char line[64];
  snprintf(line, sizeof line, "%llu %llu\n", (unsigned long long)EARLY_ID, (unsigned long long)t.id().as_u64());
  out(line);
  return 0;
}

}  // namespace

HESK_MAIN(run)
