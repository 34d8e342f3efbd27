// hesk::panicking: the panic handler's interface: the hook record and the hook lock, the
// central panic routines, the boundary's cleanup entry and the abort entries of unwinding.
#pragma once

#include "alloc/boxed_any.h"
#include "hesk/sync/poison.h"
#include "hesk/sys/sync/rwlock/futex.h"
#include "keel/any.h"
#include "keel/panic/location.h"
#include "keel/panic/panic_payload.h"

namespace hesk::panic {

using keel::panic::Location;

// What a panic hook receives. Layout shared with compiled hooks (32 bytes).
struct PanicHookInfo {
  keel::any::RawAnyRef payload;
  const Location* location;
  bool can_unwind;
  bool force_no_backtrace;
};
static_assert(sizeof(PanicHookInfo) == 32);

// Display of a hook info: "panicked at <location>", then ":\n<message>" for string payloads.
HESK_EXPORT keel::fmt::Result fmt_panic_hook_info(const void* info, keel::fmt::Formatter* f);

// The backtrace mode of panic reports; "none" (print neither backtrace nor hint) is value 3.
enum class BacktraceStyle : keel::u8 { Short = 0, Full = 1, Off = 2 };
HESK_EXPORT keel::Option<BacktraceStyle> get_backtrace_style();
HESK_EXPORT void set_backtrace_style(BacktraceStyle style);

// From now on every panic aborts the process after its one-line message, without a hook.
HESK_EXPORT void always_abort();

// Re-raises a payload (typically one a boundary caught) without running the hook.
[[noreturn]] HESK_EXPORT void resume_unwind(keel::any::RawBoxAny payload);

}  // namespace hesk::panic

namespace hesk::panicking {

using keel::panic::Location;
using panic::PanicHookInfo;

// The operations table of a program-supplied hook: drop, size, alignment, then the three call
// forms (by value, by mutable reference, by shared reference). Panics use `call`.
struct HookVTable {
  void (*drop)(void* self);
  keel::usize size;
  keel::usize align;
  void (*call_once)(void* self, const PanicHookInfo* info);
  void (*call_mut)(void* self, const PanicHookInfo* info);
  void (*call)(const void* self, const PanicHookInfo* info);
};

// An owning pointer to a hook. A null data pointer is the default hook; a table of size 0 has
// no storage to free.
struct RawHook {
  void* data;
  const HookVTable* vtable;

  bool is_default() const { return data == nullptr; }
};

// The hook lock: a reader-writer lock with a poison flag over the current hook. Panics hold
// it for reading while their hook runs; set_hook/take_hook take it for writing. Poisoning is
// recorded but never refused.
struct HookLock {
  sys::sync::rwlock::futex::RwLock lock;
  sync::poison::Flag poison;
  RawHook hook;
};
HESK_EXPORT extern HookLock HOOK;

// Installs `hook`; the previous program-supplied hook is dropped after the lock is released.
HESK_EXPORT void set_hook(RawHook hook, const Location& loc = HESK_CALLER);
// Restores the default hook and returns the previous one; for the default it returns a
// zero-sized hook that runs the default report.
HESK_EXPORT RawHook take_hook(const Location& loc = HESK_CALLER);
// Drops a hook returned by take_hook.
HESK_EXPORT void drop_hook(RawHook hook);

// The report of every panic unless the program installs its own hook.
HESK_EXPORT void default_hook(const PanicHookInfo& info);

// The payload's message: the string of a string-view or owned-string payload, else "Box<dyn Any>".
HESK_EXPORT keel::Str payload_as_str(keel::any::RawAnyRef payload);

// The central routine: counts the panic, runs the hook, and unwinds (or aborts).
[[noreturn]] HESK_EXPORT void vorn_panic_with_hook(keel::panic::PanicPayloadRef payload, const Location& location,
                                                   bool can_unwind, bool force_no_backtrace);
// Re-raises a payload: counted again, but no hook and no report.
[[noreturn]] HESK_EXPORT void vorn_panic_without_hook(keel::any::RawBoxAny payload);

// The landing pad of a panic boundary: takes the payload out of the exception and lowers the
// panic counts. Aborts for exceptions that are not panics of this library.
namespace try_ {
HESK_EXPORT keel::any::RawBoxAny cleanup(void* exception);
}

namespace detail {
// Calls fn(data) inside a panic boundary of the library. Returns null when fn returned, or the
// caught exception object (still to be passed to try_::cleanup).
HESK_HIDDEN void* try_call(void (*fn)(void* data), void* data);
// Drops a payload where a panic cannot unwind: a panic in its drop is the non-unwinding panic
// "panic in a function that cannot unwind".
HESK_HIDDEN void drop_payload_cannot_unwind(keel::any::RawBoxAny payload);
}  // namespace detail

}  // namespace hesk::panicking

extern "C" {
// Starts unwinding with the payload; aborts if the unwinder refuses.
[[noreturn]] HESK_EXPORT void vorn_panic(keel::panic::PanicPayloadRef payload);
// "Vorn panics must be rethrown": a foreign runtime deleted a panic exception.
[[noreturn]] HESK_EXPORT void __vorn_drop_panic();
// "Vorn cannot catch foreign exceptions": a boundary caught something that is not a panic.
[[noreturn]] HESK_EXPORT void __vorn_foreign_exception();
}

namespace hesk::ffi {
struct OsStr;
}
namespace hesk::sys_common::wtf8 {
// Slicing an OS string at [begin, end) failed: "assertion failed: begin <= end", or the
// indices do not lie on character boundaries.
[[noreturn]] HESK_EXPORT HESK_COLD void slice_error_fail(const ffi::OsStr& s, keel::usize begin, keel::usize end,
                                                         const keel::panic::Location& loc = HESK_CALLER);
}  // namespace hesk::sys_common::wtf8
