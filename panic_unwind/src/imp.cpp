// Raising a panic as an unwinder exception and recovering its payload at a boundary.
#include "panic_unwind/imp.h"

#include <unwind.h>

#include "alloc/alloc.h"
#include "alloc/boxed_any.h"
#include "hesk/panicking.h"
#include "hesk/src/sys/personality/caught.h"

namespace panic_unwind::imp {

namespace {
// Only its address matters: it identifies exceptions raised by this copy of the library.
constinit const u8 EXCEPTION_CANARY = 0;
}  // namespace

namespace panic {

// Called by the unwinder when someone deletes a panic exception instead of resuming it (a
// foreign runtime that caught it and moved on).
[[noreturn]] HESK_HIDDEN void exception_cleanup(int, void* object) noexcept {
  Exception* e = static_cast<Exception*>(object);
  keel::any::RawBoxAny payload = e->payload;
  __vorn_dealloc(e, sizeof(Exception), alignof(Exception));
  // A panic here cannot unwind (the caller is the foreign runtime's catch), which the
  // noexcept turns into the non-unwinding panic of a function that cannot unwind.
  hesk::panicking::detail::drop_payload_cannot_unwind(payload);
  __vorn_drop_panic();
}

}  // namespace panic

}  // namespace panic_unwind::imp

using panic_unwind::imp::Exception;

keel::u32 __vorn_start_panic(keel::panic::PanicPayloadRef payload) {
  keel::any::RawBoxAny box = payload.take_box();
  Exception* e = alloc::alloc::alloc_one<Exception>();
  e->exception_class = panic_unwind::imp::VORN_EXCEPTION_CLASS;
  e->exception_cleanup = &panic_unwind::imp::panic::exception_cleanup;
  e->private_1 = 0;
  e->private_2 = 0;
  e->canary = &panic_unwind::imp::EXCEPTION_CANARY;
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

keel::any::RawBoxAny __vorn_panic_cleanup(void* object) {
  Exception* e = static_cast<Exception*>(object);
  if (e->exception_class != panic_unwind::imp::VORN_EXCEPTION_CLASS) {
    _Unwind_DeleteException(static_cast<_Unwind_Exception*>(object));
    __vorn_foreign_exception();
  }
  // Only the canary may be read: an object of another copy of the library may have a
  // different layout past it.
  if (e->canary != &panic_unwind::imp::EXCEPTION_CANARY) __vorn_foreign_exception();
  keel::any::RawBoxAny payload = e->payload;
  __vorn_dealloc(e, sizeof(Exception), alignof(Exception));
  return payload;
}
