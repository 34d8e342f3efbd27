// The texts of the poisoning errors and of a held lock in a Debug form.
#include "hesk/sync/poison.h"

#include "keel/fmt/builders.h"

namespace hesk::sync::poison {

keel::fmt::Result fmt_poison_error_display(keel::fmt::Formatter& f) {
  return f.pad("poisoned lock: another task failed inside");
}
keel::fmt::Result fmt_poison_error_debug(keel::fmt::Formatter& f) {
  return f.debug_struct("PoisonError").finish_non_exhaustive();
}
keel::fmt::Result fmt_would_block_display(keel::fmt::Formatter& f) {
  return f.pad("try_lock failed because the operation would block");
}
keel::fmt::Result fmt_would_block_debug(keel::fmt::Formatter& f) { return f.pad("WouldBlock"); }
keel::fmt::Result fmt_poisoned_debug(keel::fmt::Formatter& f) { return f.pad("Poisoned(..)"); }
keel::fmt::Result fmt_locked(keel::fmt::Formatter& f) { return f.write_str("<locked>"); }

}  // namespace hesk::sync::poison
