// Raising a panic as an unwinder exception and recovering its payload at a boundary.
#include "panic_unwind/imp.h"

#include <unwind.h>

#include "alloc/alloc.h"
#include "hesk/panicking.h"
#include "panic_unwind/internal/raise.h"

namespace panic_unwind::imp {

constinit const u8 EXCEPTION_CANARY = 0;

namespace panic {

void exception_cleanup(int, void* object) noexcept {
  Exception* e = static_cast<Exception*>(object);
  // The caller is the foreign runtime's catch, which a panic of the payload's drop must not
  // unwind into.
  hesk::panicking::detail::drop_payload_cannot_unwind(e->payload);
  __vorn_dealloc(e, sizeof(Exception), alignof(Exception));
  __vorn_drop_panic();
}

}  // namespace panic

}  // namespace panic_unwind::imp

using panic_unwind::imp::Exception;

keel::u32 __vorn_start_panic(keel::panic::PanicPayloadRef payload) { return panic_unwind::imp::raise_panic(payload); }

keel::any::RawBoxAny __vorn_panic_cleanup(void* object) {
  Exception* e = static_cast<Exception*>(object);
  if (e->exception_class != panic_unwind::imp::VORN_EXCEPTION_CLASS) {
    hesk::sys::personality::report_foreign_exception(static_cast<_Unwind_Exception*>(object));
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
