// The texts of the receive-side channel errors and the debug form of the rendezvous token.
#include "hesk/sync/mpmc/error.h"
#include "hesk/sync/mpmc/token.h"
#include "keel/fmt/num.h"

namespace hesk::sync::mpsc {

// Gives the receive errors their fixed texts, chosen by the error's kind, and prints the token's
// pointer value as a number.
keel::fmt::Result RecvError::fmt_display(keel::fmt::Formatter& f) const { return f.pad("receiving on a closed channel"); }

keel::fmt::Result TryRecvError::fmt_display(keel::fmt::Formatter& f) const {
  // Kinds other than Empty read as closed, with the same words as RecvError.
  return f.pad(kind == Empty ? keel::Str("receiving on an empty channel") : keel::Str("receiving on a closed channel"));
}

keel::fmt::Result RecvTimeoutError::fmt_display(keel::fmt::Formatter& f) const {
  return f.pad(kind == Timeout ? keel::Str("timed out waiting on channel")
                               : keel::Str("channel is empty and sending half is closed"));
}

}  // namespace hesk::sync::mpsc

namespace hesk::sync::mpmc::zero {

keel::fmt::Result ZeroToken::fmt_debug(keel::fmt::Formatter& f) const {
  using keel::fmt::num::Radix;
  // The formatter's hex flags are tested first, lower before upper; with neither set the pointer
  // value prints in decimal.
  if (f.debug_lower_hex()) return keel::fmt::num::fmt_radix_u64(ptr, Radix::LowerHex, f);
  if (f.debug_upper_hex()) return keel::fmt::num::fmt_radix_u64(ptr, Radix::UpperHex, f);
  return keel::fmt::num::fmt_u64(ptr, true, f);
}

}  // namespace hesk::sync::mpmc::zero
