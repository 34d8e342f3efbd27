// The program entry for C++ programs: HESK_MAIN(entry) emits `main`, which hands `entry` to
// the runtime the way the language's compiler does.
#pragma once

#include <type_traits>

#include "hesk/rt.h"
#include "keel/fmt/format.h"

namespace hesk::io::stdio {
HESK_EXPORT void _eprint(const keel::fmt::Arguments& args);
}

namespace hesk::rt::detail {

template <class R>
inline constexpr bool IS_RESULT = false;
template <class T, class E>
inline constexpr bool IS_RESULT<keel::Result<T, E>> = true;

template <class F>
struct EntryCallable {
  // Runs the entry function and turns its result into the 32-bit exit code. The name carries
  // the short-backtrace begin marker, so that a short backtrace ends at the entry function
  // without this frame below it.
  static keel::i32 __vorn_begin_short_backtrace_entry(const void* self);

  static void drop(void* self) { static_cast<F*>(self)->~F(); }
  static keel::i32 call_once(void* self) { return __vorn_begin_short_backtrace_entry(self); }
  static keel::i32 call_mut(void* self) { return __vorn_begin_short_backtrace_entry(self); }
  static keel::i32 call(const void* self) {
    return __vorn_begin_short_backtrace(&__vorn_begin_short_backtrace_entry, self);
  }
  static constexpr EntryVTable VTABLE{&drop, sizeof(F), alignof(F), &call_once, &call_mut, &call};
};

template <class F>
keel::i32 EntryCallable<F>::__vorn_begin_short_backtrace_entry(const void* self) {
  const F& f = *static_cast<const F*>(self);
  using R = std::invoke_result_t<const F&>;
  if constexpr (std::is_void_v<R>) {
    f();
    return 0;
  } else if constexpr (std::is_integral_v<R>) {
    return keel::i32(f());
  } else if constexpr (IS_RESULT<R>) {
    // An error ends the program with "Error: " and its Debug form on standard error, exit
    // code 1; a success value that is an integer is the exit code.
    static_assert(keel::fmt::Implements<keel::fmt::Debug, typename R::error_type>,
                  "an entry function returning a Result prints its error in Debug form: the error type needs "
                  "keel::fmt::Debug");
    R r = f();
    if (r.is_err()) {
      io::stdio::_eprint(keel::fmt::format_args<"Error: {:?}\n">(r.unwrap_err_unchecked()));
      return 1;
    }
    if constexpr (std::is_integral_v<typename R::value_type>) return keel::i32(r.unwrap_unchecked());
    else return 0;
  } else {
    return f().report_exit_code();
  }
}

template <class F>
int start(F entry, int argc, char** argv, keel::u8 sigpipe) {
  return int(lang_start_internal(&entry, &EntryCallable<F>::VTABLE, argc,
                                 reinterpret_cast<const keel::u8* const*>(argv), sigpipe));
}

}  // namespace hesk::rt::detail

// Declares the program's entry function `entry` (callable with no arguments, returning void,
// an integer exit code, a keel::Result (an error prints "Error: " and its Debug form and exits
// with 1), or a value with report_exit_code()).
#define HESK_MAIN(entry) HESK_MAIN_WITH_SIGPIPE(entry, ::hesk::rt::sigpipe::DEFAULT)
// The same with an explicit SIGPIPE policy (a hesk::rt::sigpipe constant).
#define HESK_MAIN_WITH_SIGPIPE(entry, policy)                          \
  int main(int argc, char** argv) {                                    \
    return ::hesk::rt::detail::start(entry, argc, argv, (policy));     \
  }
