// keel::panic::PanicInfo: what the foundation layer hands to the panic handler.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/panic/location.h"

namespace keel::panic {

struct PanicInfo {
  const fmt::Arguments* message;
  const Location* location;
  bool can_unwind;
  bool force_no_backtrace;
};

// Display of a Location: "file:line:col".
HESK_EXPORT fmt::Result fmt_location(const void* location, fmt::Formatter* f);
// Display of a PanicInfo: "panicked at <location>:\n<message>".
HESK_EXPORT fmt::Result fmt_panic_info(const void* info, fmt::Formatter* f);

}  // namespace keel::panic

// The panic handler, provided by the OS layer: counts the panic, runs the hook, unwinds.
extern "C" [[noreturn]] HESK_EXPORT void vorn_begin_unwind(const keel::panic::PanicInfo& info);
