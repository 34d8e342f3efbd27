// The display forms of a panic's location and of the handler's panic information.
#include "keel/fmt/num_fn.h"
#include "keel/panic/panic_info.h"

namespace keel::panic {

// Writes a location as file:line:column, and panic information as that location between "panicked
// at " and a colon, a newline and the message. The numbers go through a fresh Formatter on the
// same sink, so f's own options do not reach them; the first failed write ends the output with an
// error.
fmt::Result fmt_location(const void* p, fmt::Formatter* f) {
  const Location& loc = *static_cast<const Location*>(p);
  usize line = loc.line, col = loc.col;
  fmt::Formatter plain(f->sink().self, f->sink().vtable);
  if (f->write_str(loc.file).is_err() || f->write_str(":").is_err()) return fmt::ERR;
  if (fmt::num::display_usize(&line, &plain).is_err() || f->write_str(":").is_err()) return fmt::ERR;
  return fmt::num::display_usize(&col, &plain);
}

fmt::Result fmt_panic_info(const void* p, fmt::Formatter* f) {
  const PanicInfo& info = *static_cast<const PanicInfo*>(p);
  if (f->write_str("panicked at ").is_err() || fmt_location(info.location, f).is_err() ||
      f->write_str(":\n").is_err())
    return fmt::ERR;
  return f->write_fmt(*info.message);
}

}  // namespace keel::panic
