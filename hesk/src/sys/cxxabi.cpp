// The few C++ runtime entry points that compiled C++ code of the library may reference, kept
// inside the library (local through the version script) so that libstdc++ is never needed at load time.
#include <stdlib.h>

#include <new>

#include "alloc/alloc.h"
#include "hesk/rt.h"

void* operator new(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) ::alloc::alloc::handle_alloc_error({size, alignof(max_align_t)});
  return p;
}
void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

extern "C" HESK_HIDDEN void __cxa_pure_virtual() { hesk::rt::rtabort("pure virtual function called"); }
extern "C" HESK_HIDDEN void __cxa_deleted_virtual() { hesk::rt::rtabort("deleted virtual function called"); }

namespace std {
// Declared noreturn by <exception>.
void terminate() noexcept { hesk::sys::pal::unix::abort_internal(); }
}  // namespace std
