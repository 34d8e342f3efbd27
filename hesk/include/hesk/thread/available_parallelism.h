// hesk::thread::available_parallelism: how many threads this process can usefully run at once.
#pragma once

#include "hesk/io/error.h"
#include "hesk/path.h"
#include "keel/num/nonzero.h"

namespace hesk::sys::pal::unix::thread {

// The smallest of the control group's CPU quota, the affinity mask's CPU count and the online
// processors. Reads the control files on every call; errors come only from the processor count.
HESK_EXPORT io::Result<keel::num::NonZero<keel::usize>> available_parallelism();

namespace parallelism_detail {
// No quota is known.
inline constexpr keel::usize UNKNOWN = ~keel::usize(0);
// The quota in whole CPUs (rounded down) with `root` standing in for "/": "/proc/self/cgroup",
// "/proc/self/mountinfo" and "/sys/fs/cgroup" are read below it. UNKNOWN on any failure.
HESK_EXPORT keel::usize quota(::hesk::path::Path root);
// The result from the three limits: `affinity` CPUs in the mask (0: not known), and the
// online-processor count as sysconf gave it (or its error).
HESK_EXPORT io::Result<keel::num::NonZero<keel::usize>> combine(keel::usize quota, keel::usize affinity,
                                                          io::Result<long> online);
}  // namespace parallelism_detail

}  // namespace hesk::sys::pal::unix::thread

namespace hesk::thread {
inline io::Result<keel::num::NonZero<keel::usize>> available_parallelism() {
  return sys::pal::unix::thread::available_parallelism();
}
}  // namespace hesk::thread
