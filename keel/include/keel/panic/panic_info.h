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

}  // namespace keel::panic

// The panic handler, provided by the OS layer: counts the panic, runs the hook, unwinds.
extern "C++" [[noreturn]] HESK_EXPORT void vorn_begin_unwind(const keel::panic::PanicInfo& info);
