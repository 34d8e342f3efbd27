// hesk::io::at: calls into a reader or writer that hand on the caller's location when the
// callee takes one (the descriptor owners and the wrappers around them), so that a panic
// inside a generic algorithm (a moved-from descriptor, a reader reporting more bytes than it
// was given) names the line that called the algorithm, not the algorithm's own.
//
// at::read(r, loc, buf) is r.read(buf, loc) when that call is well-formed, else r.read(buf);
// likewise for the other members below.
#pragma once

#include "keel/base.h"
#include "keel/panic/caller.h"

namespace hesk::io::at {

#define HESK_IO_AT(member)                                                            \
  template <class T, class... A>                                                      \
  HESK_ALWAYS_INLINE decltype(auto) member(T& t, keel::panic::Caller loc, A&&... a) { \
    if constexpr (requires { t.member(static_cast<A&&>(a)..., loc); })                \
      return t.member(static_cast<A&&>(a)..., loc);                                   \
    else                                                                              \
      return t.member(static_cast<A&&>(a)...);                                        \
  }

HESK_IO_AT(read)
HESK_IO_AT(read_buf)
HESK_IO_AT(read_vectored)
HESK_IO_AT(read_exact)
HESK_IO_AT(read_to_end)
HESK_IO_AT(read_to_string)
HESK_IO_AT(fill_buf)
HESK_IO_AT(read_line)
HESK_IO_AT(write)
HESK_IO_AT(write_vectored)
HESK_IO_AT(write_all)
HESK_IO_AT(flush)
HESK_IO_AT(seek)
HESK_IO_AT(as_fd)

#undef HESK_IO_AT

}  // namespace hesk::io::at
