// NUL-terminated copies of byte strings for C calls: on the stack below 384 bytes, on the
// heap from there on. An interior NUL is reported before the callable runs.
#pragma once

#include <string.h>

#include <type_traits>

#include "alloc/alloc.h"
#include "hesk/io/error.h"
#include "keel/slice.h"

namespace hesk::sys::common::small_c_string {

using keel::usize;

// Byte strings shorter than this are converted without allocating; the buffer holds the
// bytes plus the terminating NUL.
inline constexpr usize MAX_STACK_ALLOCATION = 384;

inline io::Error nul_error() { return io::Error::from_static(&io::errors::NUL_IN_FILE_NAME); }

namespace detail {
// A callable that returns an io::Result keeps its type; any other value V becomes io::Result<V>.
template <class R>
struct CallResult {
  using type = io::Result<R>;
  template <class F>
  static type run(F& call, const char* s) { return keel::Ok(call(s)); }
};
template <class T>
struct CallResult<io::Result<T>> {
  using type = io::Result<T>;
  template <class F>
  static type run(F& call, const char* s) { return call(s); }
};
template <class F>
using CallResultOf = CallResult<std::invoke_result_t<F&, const char*>>;
}  // namespace detail

// The heap path: an owned C string (copy plus NUL) that lives for the duration of the call.
template <class F>
HESK_NOINLINE auto run_with_cstr_allocating(keel::Bytes bytes, F& call) -> typename detail::CallResultOf<F>::type {
  if (memchr(bytes.ptr, 0, bytes.len) != nullptr) return keel::Err(nul_error());
  usize size = bytes.len + 1;
  char* copy = static_cast<char*>(__vorn_alloc(size, 1));
  if (copy == nullptr) ::alloc::alloc::handle_alloc_error({size, 1});
  // Frees the copy on every exit, a panic in the callable included.
  struct Owner {
    char* p;
    usize n;
    ~Owner() { __vorn_dealloc(p, n, 1); }
  } owner{copy, size};
  memcpy(copy, bytes.ptr, bytes.len);
  copy[bytes.len] = '\0';
  return detail::CallResultOf<F>::run(call, copy);
}

// Calls `call` with a NUL-terminated copy of `bytes` and returns its result (as an io::Result),
// or returns the InvalidInput error "file name contained an unexpected NUL byte" without
// calling it.
template <class F>
inline auto with_c_string(keel::Bytes bytes, F&& call) -> typename detail::CallResultOf<F>::type {
  if (bytes.len >= MAX_STACK_ALLOCATION) return run_with_cstr_allocating(bytes, call);
  char buf[MAX_STACK_ALLOCATION];
  if (bytes.len) memcpy(buf, bytes.ptr, bytes.len);
  buf[bytes.len] = '\0';
  // The terminator must be the first NUL of the bytes + 1 copied.
  if (strlen(buf) != bytes.len) return keel::Err(nul_error());
  return detail::CallResultOf<F>::run(call, buf);
}

}  // namespace hesk::sys::common::small_c_string

namespace hesk::sys::common {
using small_c_string::run_with_cstr_allocating;
using small_c_string::with_c_string;
}  // namespace hesk::sys::common
