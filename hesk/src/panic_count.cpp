// Panic counts. Until panics can unwind, no count is ever raised.
#include "hesk/panic_count.h"

namespace hesk::panicking::panic_count {
keel::u64 GLOBAL_PANIC_COUNT = 0;
bool is_zero_slow_path() { return true; }
}  // namespace hesk::panicking::panic_count
