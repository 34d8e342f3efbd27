// The frame at which short backtraces begin: everything below it is the runtime's entry.
#include "hesk/rt.h"

namespace hesk::rt {

// The empty asm after the call keeps it from becoming a tail call, so the frame stays.
HESK_NOIPA i32 __vorn_begin_short_backtrace(i32 (*f)(const void*), const void* data) {
  i32 r = f(data);
  __asm__ volatile("" ::: "memory");
  return r;
}

}  // namespace hesk::rt
