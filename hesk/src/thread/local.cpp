// The texts of AccessError and the panic of an access to a destroyed per-thread variable.
#include "hesk/thread/local.h"

#include "keel/panicking.h"

namespace hesk::thread::local {

keel::fmt::Result AccessError::fmt_display(keel::fmt::Formatter& f) const { return f.pad("already destroyed"); }
keel::fmt::Result AccessError::fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("AccessError"); }

namespace {
keel::fmt::Result access_error_debug(const void* e, keel::fmt::Formatter* f) {
  return static_cast<const AccessError*>(e)->fmt_debug(*f);
}
}  // namespace

void panic_access_error(const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[1] = {"cannot access a Thread Local Storage value during or after destruction: "};
  static constexpr AccessError ERROR{};
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&ERROR, &access_error_debug)};
  keel::panicking::panic_fmt(keel::fmt::Arguments{PIECES, 1, args, 1, nullptr, 0}, loc);
}

}  // namespace hesk::thread::local
