// C++ exceptions at the edge of the runtime. An exception must not unwind into the
// library's frames or reach a thread's boundary (it aborts there as a foreign exception);
// code that calls throwing C++ libraries converts it into a panic where it is caught:
//
//   auto v = hesk::panic::panic_on_exception([&] { return std_vector.at(i); });
//
// runs the callable and returns its value; a std::exception becomes the panic
// "C++ exception: <what()>" at the caller's location, any other exception
// "C++ exception of an unknown type". The panic then unwinds and is caught like any other.
#pragma once

#include <exception>
#include <utility>

#include "keel/panic/location.h"
#include "keel/panicking.h"

namespace hesk::panic {

namespace detail {
// The panic "C++ exception: <what>" at `loc`.
[[noreturn]] HESK_EXPORT HESK_COLD void exception_panic(const char* what, keel::panic::Caller loc);
}  // namespace detail

template <class F>
decltype(auto) panic_on_exception(F&& f, keel::panic::Caller loc = HESK_CALLER) {
#if defined(__cpp_exceptions)
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    detail::exception_panic(e.what(), loc);
  } catch (...) {
    keel::panicking::panic("C++ exception of an unknown type", loc);
  }
#else
  return std::forward<F>(f)();
#endif
}

}  // namespace hesk::panic
