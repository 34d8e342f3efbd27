// The names of the AArch64 features.
#include "hesk_detect/detect/arch/aarch64.h"

#include "keel/panicking.h"

namespace hesk_detect::detect::arch::aarch64 {

// Turns a Feature into its name through a switch whose cases come from the feature list macro, so
// a new entry needs no edit here; _last or a value outside the list panics.
keel::Str to_str(Feature f) {
  switch (f) {
#define HESK_DETECT_NAME(id, name) \
  case Feature::id:                \
    return name;
    HESK_DETECT_AARCH64_FEATURES(HESK_DETECT_NAME)
#undef HESK_DETECT_NAME
    case Feature::_last:
      break;
  }
  keel::panicking::panic("internal error: entered unreachable code");
}

}  // namespace hesk_detect::detect::arch::aarch64
