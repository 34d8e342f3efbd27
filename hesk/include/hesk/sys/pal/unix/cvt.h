// The two conventions that turn C calls returning -1 on failure into I/O results.
#pragma once

#include <errno.h>

#include <type_traits>
#include <utility>

#include "hesk/io/error.h"

namespace hesk::sys::pal::unix {

// -1 becomes an Os error carrying the calling thread's errno; any other value is success.
// Read errno before any other C call: it is per thread and the next call may change it.
template <class T>
  requires std::is_integral_v<T> && std::is_signed_v<T>
inline io::Result<T> check_syscall(T ret) {
  if (HESK_UNLIKELY(ret == T(-1))) return keel::Err(io::Error::last_os_error());
  return keel::Ok(ret);
}

// Calls `call` again for as long as it fails with EINTR; other failures as check_syscall.
template <class F>
inline auto check_syscall_retry(F&& call) -> io::Result<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  for (;;) {
    T ret = call();
    if (HESK_LIKELY(ret != T(-1))) return keel::Ok(ret);
    int code = errno;
    if (code != EINTR) return keel::Err(io::Error::from_raw_os_error(code));
  }
}

}  // namespace hesk::sys::pal::unix
