// The panic of the small sort's merge when the comparison is not a total order.
#include "keel/panic/location.h"
#include "keel/panicking.h"
#include "keel/slice/sort/shared.h"

namespace keel::slice::sort {

void panic_on_ord_violation() {
  static constexpr panic::Location HERE{Str("keel/src/slice/sort/shared/smallsort.cpp"), __LINE__, 3};
  panicking::panic("user-provided comparison function does not correctly implement a total order", HERE);
}

}  // namespace keel::slice::sort
