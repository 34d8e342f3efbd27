// The failure of a lazily initialised cell whose initialiser panicked earlier.
#include "keel/panicking.h"

namespace keel::cell::lazy {

void panic_poisoned() {
  // Reported here, not at the caller: the cell's users see where the poisoning check lives.
  panicking::panic("LazyCell instance has previously been poisoned",
                   panic::Location{"keel/src/cell/lazy.cpp", __LINE__, panic::Caller::current().column()});
}

}  // namespace keel::cell::lazy
