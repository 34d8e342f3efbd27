// What the targets built from the foundation layer alone take from the layers above: an
// operator's call site comes from the debug-information reader, which they do not carry, so
// the operator's own location stands.
#include "keel/panic/operator_site.h"

namespace keel::panic::detail {

Location operator_call_site(const void*, const void*, const Location& here) { return here; }

}  // namespace keel::panic::detail
