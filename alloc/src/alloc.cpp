// The allocation layer's failure handler and the layout of the shared counted record.
#include "alloc/alloc.h"

#include "alloc/sync.h"
#include "keel/fmt/format.h"
#include "keel/panicking.h"

// Reports a failed allocation, by an ordinary panic or a non-unwinding one as the runtime flag
// selects, and computes the layout of the counted record.
extern "C" void __rdl_oom(keel::usize size, keel::usize) {
  static constexpr keel::panic::Location LOC{"alloc/src/alloc", 1, 1};
  if (__vorn_alloc_error_handler_should_panic)
    keel::panicking::panic_fmt(keel::fmt::format_args<"memory allocation of {} bytes failed">(size), LOC);
  keel::panicking::panic_nounwind_fmt(keel::fmt::format_args<"memory allocation of {} bytes failed">(size), false, LOC);
}

namespace alloc::sync {

::alloc::alloc::Layout arcinner_layout_for_value_layout(::alloc::alloc::Layout value) {
  static constexpr keel::panic::Location LOC{"alloc/src/sync", 1, 1};
  constexpr usize COUNTS = 2 * sizeof(usize);
  const usize align = value.align > alignof(usize) ? value.align : alignof(usize);
  // Rounding by mask needs a power-of-two alignment. A value of size 4 and alignment 32 gets
  // offset 32 and total size 64.
  const usize offset = (COUNTS + value.align - 1) & ~(value.align - 1);
  const usize limit = (usize(1) << 63) - align;
  // Subtracting from the limit avoids overflow in the sum; offset is tested first so the
  // subtraction cannot wrap.
  if (offset > limit || value.size > limit - offset)
    keel::panicking::panic("called `Result::unwrap()` on an `Err` value: LayoutError", LOC);
  const usize size = (offset + value.size + align - 1) & ~(align - 1);
  return ::alloc::alloc::Layout{size, align};
}

}  // namespace alloc::sync
