// The out-of-line parts of the public one-time gate.
#include "hesk/sync/once.h"

#include "keel/fmt/builders.h"
#include "hesk/src/sys/sync/here.h"
#include "keel/fmt/traits.h"

namespace hesk::sync::once {

namespace {
// wait and wait_force report this fixed position when they find the gate poisoned.
constexpr keel::panic::Location WAIT_LOCATION = HESK_LIB_HERE;
}  // namespace

void Once::wait_slow(bool ignore_poisoning) { inner_.wait(ignore_poisoning, WAIT_LOCATION); }

keel::fmt::Result Once::fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Once").finish_non_exhaustive(); }

keel::fmt::Result OnceState::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("OnceState").field("poisoned", poisoned_).finish();
}

}  // namespace hesk::sync::once
