// The texts of the poisoning errors.
#include "hesk/sync/poison.h"

#include "hesk/src/sync/debug_forms.h"

namespace hesk::sync::poison {

keel::fmt::Result fmt_poison_error_display(keel::fmt::Formatter& f) {
  return f.pad("poisoned lock: another task failed inside");
}
keel::fmt::Result fmt_poison_error_debug(keel::fmt::Formatter& f) {
  return detail::debug_non_exhaustive(f, "PoisonError");
}
keel::fmt::Result fmt_would_block_display(keel::fmt::Formatter& f) {
  return f.pad("try_lock failed because the operation would block");
}
keel::fmt::Result fmt_would_block_debug(keel::fmt::Formatter& f) { return f.pad("WouldBlock"); }
keel::fmt::Result fmt_poisoned_debug(keel::fmt::Formatter& f) { return f.pad("Poisoned(..)"); }

}  // namespace hesk::sync::poison
