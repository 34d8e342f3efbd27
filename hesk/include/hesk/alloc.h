// hesk::alloc: the allocation-error hook and the out-of-memory path.
#pragma once

#include "alloc/alloc.h"

namespace hesk::alloc {

using AllocErrorHook = void (*)(::alloc::alloc::Layout);

HESK_EXPORT void set_alloc_error_hook(AllocErrorHook hook);
// The installed hook, or the default one when none was set; resets to none.
HESK_EXPORT AllocErrorHook take_alloc_error_hook();
HESK_EXPORT void default_alloc_error_hook(::alloc::alloc::Layout layout);
[[noreturn]] HESK_EXPORT void vorn_oom(::alloc::alloc::Layout layout);

}  // namespace hesk::alloc

namespace hesk::process {
[[noreturn]] HESK_EXPORT void abort();
}
