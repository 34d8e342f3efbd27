// The out-of-line part of the panic front end.
#include "hesk/panic.h"

namespace hesk::panic::detail {

void run_in_drop_unwinding(void (*fn)(void*), void* data) {
  auto r = catch_unwind([&] { fn(data); });
  if (r.is_err()) {
    (void)std::move(r.error()).into_raw();  // not dropped: that could panic once more
    keel::panicking::panic_in_cleanup();
  }
}

}  // namespace hesk::panic::detail
