// The stable sort's guard against a scratch buffer shorter than its contract.
#include "keel/panicking.h"
#include "keel/slice/sort/stable.h"

namespace keel::slice::sort::stable {

void scratch_too_small() { __builtin_trap(); }

}  // namespace keel::slice::sort::stable
