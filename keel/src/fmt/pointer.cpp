// Addresses in hexadecimal: the Pointer form and the Debug form of raw pointers.
#include "keel/fmt/num.h"

namespace keel::fmt {

// Two prefix characters and the 16 hexadecimal digits of a 64-bit address.
constexpr usize ALTERNATE_POINTER_WIDTH = 2 + 16;

Result pointer_fmt_inner(usize addr, Formatter& f) {
  bool had_width = f.has_width();
  usize old_width = f.width_value();
  u32 old_flags = f.flags();
  if (f.alternate()) {
    f.set_flags(f.flags() | flags::ZERO_PAD);
    if (!had_width) f.set_width(true, ALTERNATE_POINTER_WIDTH);
  }
  f.set_flags(f.flags() | flags::ALTERNATE);
  Result r = num::fmt_radix_u64(addr, num::Radix::LowerHex, f);
  f.set_width(had_width, old_width);
  f.set_flags(old_flags);
  return r;
}

}  // namespace keel::fmt
