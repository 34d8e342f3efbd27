// The texts of AccessError and the panic of an access to a destroyed per-thread variable.
#include "hesk/thread/local.h"

#include "keel/fmt/builders.h"
#include "keel/fmt/traits.h"
#include "keel/panicking.h"

namespace hesk::thread::local {

keel::fmt::Result AccessError::fmt_display(keel::fmt::Formatter& f) const { return f.pad("already destroyed"); }
keel::fmt::Result AccessError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("AccessError").finish();
}

void panic_access_error(const keel::panic::Location& loc) {
  static constexpr AccessError ERROR{};
  keel::result::unwrap_failed("cannot access a Thread Local Storage value during or after destruction",
                              keel::fmt::debug_value(ERROR), loc);
}

}  // namespace hesk::thread::local
