// hesk::rt: the runtime entry that the program's `main` calls, cleanup, exits and fatal errors.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/str/str.h"

namespace hesk::rt {

using keel::i32;
using keel::i64;
using keel::u8;

// The operations table of the entry callable: drop, size, alignment, then the three call
// forms (by value, by mutable reference, by shared reference). Start-up calls `call`.
struct EntryVTable {
  void (*drop)(void* self);
  keel::usize size;
  keel::usize align;
  i32 (*call_once)(void* self);
  i32 (*call_mut)(void* self);
  i32 (*call)(const void* self);
};

// The runtime entry: prepares the process, runs `main` in a panic boundary, cleans up and
// returns the exit code (101 after a panic).
HESK_EXPORT i64 lang_start_internal(const void* main, const EntryVTable* main_vtable, i64 argc,
                                    const u8* const* argv, u8 sigpipe);

// Calls f(data) through the frame that short backtraces stop at: the program's entry and every
// thread body run through it, so the runtime's own frames below them stay hidden.
HESK_EXPORT i32 __vorn_begin_short_backtrace(i32 (*f)(const void*), const void* data);

// The one-time shutdown: flushes standard output and releases the main alternate stack.
HESK_EXPORT void cleanup();

// Writes the prepared format straight to descriptor 2: no lock, no buffer, errors discarded.
HESK_EXPORT void rtprintpanic(const keel::fmt::Arguments& args);
HESK_EXPORT void rtprintpanic_str(keel::Str s);
// The sink behind rtprintpanic: descriptor 2, unbuffered and unlocked.
HESK_EXPORT keel::fmt::Sink panic_output();
// "fatal runtime error: " + message + "\n" on descriptor 2, then abort.
[[noreturn]] HESK_EXPORT void rtabort(keel::Str message);
[[noreturn]] HESK_EXPORT void rtabort_fmt(const keel::fmt::Arguments& message);

}  // namespace hesk::rt

namespace hesk::rt::sigpipe {
inline constexpr keel::u8 DEFAULT = 0;
inline constexpr keel::u8 INHERIT = 1;
// The C library's SIG_IGN and SIG_DFL are macros, hence the longer names.
inline constexpr keel::u8 SIG_IGNORE = 2;
inline constexpr keel::u8 SIG_DEFAULT = 3;
}  // namespace hesk::rt::sigpipe

namespace hesk::process {
// Runs the cleanup, then exits the process with `code` through the exit guard.
[[noreturn]] HESK_EXPORT void exit(keel::i32 code);
// Ends the process at once: nothing printed, no cleanup.
[[noreturn]] HESK_EXPORT void abort();
}  // namespace hesk::process

namespace hesk::sys::pal::unix {
[[noreturn]] HESK_EXPORT void abort_internal();
namespace os {
[[noreturn]] HESK_EXPORT void exit(keel::i32 code);
}
}  // namespace hesk::sys::pal::unix

namespace hesk::sys::exit_guard {
// Returns for the first thread that calls it; other threads wait forever; a second call on
// the same thread is the non-unwinding panic "hesk::process::exit called re-entrantly".
HESK_EXPORT void unique_thread_exit();
}  // namespace hesk::sys::exit_guard
