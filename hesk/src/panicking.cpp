// The panic handler. Until unwinding exists, a panic reports itself and aborts.
#include "hesk/rt.h"
#include "keel/panic/panic_info.h"

void vorn_begin_unwind(const keel::panic::PanicInfo& info) {
  using hesk::rt::rtprintpanic_str;
  const keel::panic::Location& loc = *info.location;
  rtprintpanic_str("thread '<unnamed>' panicked at ");
  rtprintpanic_str(loc.file);
  rtprintpanic_str(":\n");
  hesk::rt::rtprintpanic(*info.message);
  rtprintpanic_str("\n");
  hesk::sys::pal::unix::abort_internal();
}
