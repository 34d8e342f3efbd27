// The out-of-line part of the panic front end.
#include "hesk/panic.h"

#include "hesk/exception.h"
#include "keel/fmt/format.h"

namespace hesk::panic::detail {

void run_in_drop_unwinding(void (*fn)(void*), void* data) {
  auto r = catch_unwind([&] { fn(data); });
  if (r.is_err()) {
    (void)std::move(r.error()).into_raw();  // not dropped: that could panic once more
    keel::panicking::panic_in_cleanup();
  }
}

void exception_panic(const char* what, keel::panic::Caller loc) {
  keel::panicking::panic_fmt(keel::fmt::format_args<"C++ exception: {}">(keel::Str::from_cstr(what)), loc);
}

}  // namespace hesk::panic::detail
