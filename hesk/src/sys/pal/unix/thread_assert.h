// The equality assertion of the OS thread and stack-overflow code: C results that must
// equal an expected value. Internal to the library.
#pragma once

#include "keel/panic/location.h"

namespace hesk::sys::pal::unix::thread_assert {

// Panics with "assertion `left == right` failed\n  left: <left>\n right: <right>".
[[noreturn]] HESK_COLD void assert_eq_failed(keel::i64 left, keel::i64 right, const keel::panic::Location& loc);

inline void assert_eq(keel::i64 left, keel::i64 right, const keel::panic::Location& loc) {
  if (HESK_UNLIKELY(left != right)) assert_eq_failed(left, right, loc);
}

}  // namespace hesk::sys::pal::unix::thread_assert
