// The program entry for C++ programs: HESK_MAIN(entry) emits `main`, which hands `entry` to
// the runtime the way the language's compiler does.
#pragma once

#include <type_traits>

#include "hesk/rt.h"

namespace hesk::rt::detail {

// Turns the entry function's result into the 32-bit exit code.
template <class F>
keel::i32 run_entry(const F& f) {
  using R = std::invoke_result_t<const F&>;
  if constexpr (std::is_void_v<R>) {
    f();
    return 0;
  } else if constexpr (std::is_integral_v<R>) {
    return keel::i32(f());
  } else {
    return f().report_exit_code();
  }
}

template <class F>
struct EntryCallable {
  static void drop(void* self) { static_cast<F*>(self)->~F(); }
  static keel::i32 call_once(void* self) { return run_entry(*static_cast<F*>(self)); }
  static keel::i32 call_mut(void* self) { return run_entry(*static_cast<F*>(self)); }
  static keel::i32 body(const void* self) { return run_entry(*static_cast<const F*>(self)); }
  static keel::i32 call(const void* self) { return __vorn_begin_short_backtrace(&body, self); }
  static constexpr EntryVTable VTABLE{&drop, sizeof(F), alignof(F), &call_once, &call_mut, &call};
};

template <class F>
int start(F entry, int argc, char** argv, keel::u8 sigpipe) {
  return int(lang_start_internal(&entry, &EntryCallable<F>::VTABLE, argc,
                                 reinterpret_cast<const keel::u8* const*>(argv), sigpipe));
}

}  // namespace hesk::rt::detail

// Declares the program's entry function `entry` (callable with no arguments, returning void,
// an integer exit code, or a result with report_exit_code()).
#define HESK_MAIN(entry) HESK_MAIN_WITH_SIGPIPE(entry, ::hesk::rt::sigpipe::DEFAULT)
// The same with an explicit SIGPIPE policy (a hesk::rt::sigpipe constant).
#define HESK_MAIN_WITH_SIGPIPE(entry, policy)                          \
  int main(int argc, char** argv) {                                    \
    return ::hesk::rt::detail::start(entry, argc, argv, (policy));     \
  }
