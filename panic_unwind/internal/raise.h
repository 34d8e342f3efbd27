// Raising a panic exception, inline so that the panic handler's frames stay few: every frame
// between the panic and the unwinder is visited twice by each unwind.
//
// Internal to the library, not installed. Owned by panic_unwind and shared with hesk: the panic
// handler (hesk/src/panicking.cpp) inlines raise_panic, and the personality side
// (hesk/src/sys/personality/) defines the search-stopped flag that the raise reads and the
// report of a foreign exception that the boundary's cleanup prints.
#pragma once

#include <unwind.h>

#include "alloc/alloc.h"
#include "panic_unwind/imp.h"

namespace hesk::sys::personality {
// Whether the personality routine stopped a search phase on this thread since the last clear.
void clear_search_stopped();
bool search_stopped();

// Writes what is known about `object` to standard error: for a C++ exception its type and,
// for a std::exception, its what(), then how to convert it into a panic. Other objects give
// no text. Call before the object is deleted.
void report_foreign_exception(const _Unwind_Exception* object);
}  // namespace hesk::sys::personality

namespace panic_unwind::imp {

// Only its address matters: it identifies exceptions raised by this copy of the library.
HESK_HIDDEN extern const u8 EXCEPTION_CANARY;

namespace panic {
// Called by the unwinder when someone deletes a panic exception instead of resuming it.
[[noreturn]] HESK_HIDDEN void exception_cleanup(int reason, void* object) noexcept;
}

// Wraps the payload in a new exception object and raises it. Returns only when raising
// failed, with the unwinder's reason code.
HESK_ALWAYS_INLINE keel::u32 raise_panic(keel::panic::PanicPayloadRef payload) {
  keel::any::RawBoxAny box = payload.take_box();
  Exception* e = alloc::alloc::alloc_one<Exception>();
  e->exception_class = VORN_EXCEPTION_CLASS;
  e->exception_cleanup = &panic::exception_cleanup;
  e->private_1 = 0;
  e->private_2 = 0;
  e->canary = &EXCEPTION_CANARY;
  e->payload = box;
  hesk::sys::personality::clear_search_stopped();
  keel::u32 code = keel::u32(_Unwind_RaiseException(reinterpret_cast<_Unwind_Exception*>(e)));
  // Some builds of the unwinder for 64-bit Arm restore the argument register on their error
  // return, so the "code" is the object's address. Raising only returns when the search failed:
  // either a frame stopped it or no frame catches.
  if (code > _URC_CONTINUE_UNWIND)
    code = hesk::sys::personality::search_stopped() ? _URC_FATAL_PHASE1_ERROR : _URC_END_OF_STACK;
  return code;
}

}  // namespace panic_unwind::imp
