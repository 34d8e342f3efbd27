// The fixed errors of the stream operations: static records of message and kind.
#pragma once

#include <errno.h>

#include "hesk/io/error.h"
#include "keel/panic/location.h"

namespace hesk::io::errors {
HESK_EXPORT extern const SimpleMessage UNEXPECTED_EOF;        // "failed to fill whole buffer"
HESK_EXPORT extern const SimpleMessage WRITE_ALL_EOF;         // "failed to write whole buffer"
HESK_EXPORT extern const SimpleMessage INVALID_UTF8;          // "stream did not contain valid UTF-8"
HESK_EXPORT extern const SimpleMessage WRITE_BUFFERED_ZERO;   // "failed to write the buffered data"
HESK_EXPORT extern const SimpleMessage READ_BUFFER_ALLOC;     // "failed to allocate read buffer"
}  // namespace hesk::io::errors

namespace hesk::io::detail {

// A reader or writer reported more bytes than the span it was given: the slice-bounds
// panics ("range end index .." / "range start index .. out of range for slice of length ..").
[[noreturn]] HESK_EXPORT HESK_COLD void read_count_out_of_range(usize count, usize len,
                                                                const keel::panic::Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT HESK_COLD void write_count_out_of_range(usize count, usize len,
                                                                 const keel::panic::Location& loc = HESK_CALLER);

inline Error static_error(const SimpleMessage& m) { return Error::from_static(&m); }

// True for any error of kind Interrupted; the common EINTR word is tested without a call.
inline bool is_interrupted(const Error& e) {
  constexpr u64 EINTR_WORD = (u64(EINTR) << 32) | Error::TAG_OS;
  if (e.repr() == EINTR_WORD) return true;
  if (e.is_os()) return false;  // EINTR is the only OS code of this kind
  return e.kind() == ErrorKind::Interrupted;
}

}  // namespace hesk::io::detail
