// The allocation entry points every heap request goes through, and Layout.
#pragma once

#include "keel/base.h"
#include "keel/panic/location.h"

extern "C" {
HESK_EXPORT void* __vorn_alloc(keel::usize size, keel::usize align);
HESK_EXPORT void __vorn_dealloc(void* ptr, keel::usize size, keel::usize align);
HESK_EXPORT void* __vorn_realloc(void* ptr, keel::usize old_size, keel::usize align, keel::usize new_size);
HESK_EXPORT void* __vorn_alloc_zeroed(keel::usize size, keel::usize align);
[[noreturn]] HESK_EXPORT void __vorn_alloc_error_handler(keel::usize size, keel::usize align);
// The allocation layer's own failure handler (used when no runtime provides one): panics with
// "memory allocation of N bytes failed", an ordinary panic when the flag below is set, else one
// that cannot unwind.
[[noreturn]] HESK_EXPORT void __rdl_oom(keel::usize size, keel::usize align);
// When non-zero, an allocation failure panics instead of aborting.
HESK_EXPORT extern keel::u8 __vorn_alloc_error_handler_should_panic;
HESK_EXPORT extern keel::u8 __vorn_no_alloc_shim_is_unstable;
}

namespace alloc::alloc {

using keel::usize;

struct Layout {
  usize size;
  usize align;  // a power of two
  constexpr bool operator==(const Layout&) const = default;
};

template <class T>
constexpr Layout layout_of() {
  return Layout{sizeof(T), alignof(T)};
}

[[noreturn]] HESK_EXPORT void handle_alloc_error(Layout layout);

// Infallible helpers for the generic layer: allocate or go to the allocation-failure path.
template <class T>
T* alloc_one() {
  void* p = __vorn_alloc(sizeof(T), alignof(T));
  if (!p) handle_alloc_error(layout_of<T>());
  return static_cast<T*>(p);
}
template <class T>
void dealloc_one(T* p) {
  __vorn_dealloc(p, sizeof(T), alignof(T));
}

}  // namespace alloc::alloc
