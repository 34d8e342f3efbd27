// The exception object that carries a panic through the platform unwinder, and the entry points
// that raise it and take it apart again at a panic boundary.
#pragma once

#include "keel/any.h"
#include "keel/panic/panic_payload.h"

namespace panic_unwind::imp {

using keel::u64;
using keel::u8;

// "QEL\0VORN" in memory order, read as a little-endian word.
inline constexpr u64 VORN_EXCEPTION_CLASS = 0x4E524F56004C4551ULL;

// The exception object: the unwinder's 32-byte header followed by this library's fields.
// 56 bytes, 8-aligned, allocated through __vorn_alloc. The header is spelled out rather than
// taken from <unwind.h>, whose declaration is over-aligned on some targets.
struct Exception {
  u64 exception_class;
  void (*exception_cleanup)(int reason, void* object);
  u64 private_1;
  u64 private_2;
  // The address of this copy of the library's EXCEPTION_CANARY: another copy loaded into the
  // same process raises objects of the same class but with a different canary.
  const u8* canary;
  keel::any::RawBoxAny payload;
};
static_assert(sizeof(Exception) == 56 && alignof(Exception) == 8);
static_assert(offsetof(Exception, canary) == 32 && offsetof(Exception, payload) == 40);

}  // namespace panic_unwind::imp

extern "C" {
// Raises the payload as an exception. Returns the unwinder's reason code only when raising failed.
HESK_EXPORT keel::u32 __vorn_start_panic(keel::panic::PanicPayloadRef payload);
// At a panic boundary: takes the exception object apart and returns its payload. Aborts for
// exceptions that are not this library's panics.
HESK_EXPORT keel::any::RawBoxAny __vorn_panic_cleanup(void* exception);
}
