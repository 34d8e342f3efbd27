// Call sites of checking operators. An operator (`*`, `->`) takes no location argument, so a
// failing check finds its caller through the program's debug information instead.
#pragma once

#include "keel/base.h"
#include "keel/panic/location.h"

namespace keel::panic::detail {

// Where the operator was called from. `own_return` is the return address of the cold function
// the operator calls on failure: it lies in the operator's code, inlined into its caller (whose
// debug information records the call site) or in the operator's own body, whose return address
// `operator_return` then lies at the call. Without debug information for either, `here` (the
// operator's own location) is the answer.
HESK_EXPORT Location operator_call_site(const void* own_return, const void* operator_return, const Location& here);

#define HESK_OWN_RETURN_ADDRESS() __builtin_extract_return_addr(__builtin_return_address(0))

}  // namespace keel::panic::detail
