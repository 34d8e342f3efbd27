// A C++ exception at a panic boundary. The library does not link the C++ runtime, but a
// process that threw one has it loaded: the exception's type comes from the runtime's header
// in front of the unwinder object, std::exception's type information from the loaded runtime
// by name, and the type's readable name from the library's own demangler.
#include <dlfcn.h>
#include <unwind.h>

#include "demangle/itanium.h"
#include "hesk/rt.h"
#include "panic_unwind/internal/raise.h"

namespace {

using keel::Str;
using keel::u64;

// The exception classes of the GNU C++ runtime: "GNUCC++\0" for a thrown object,
// "GNUCC++\1" for a rethrown exception_ptr (whose header points at the primary object).
constexpr u64 GNU_CXX_PRIMARY = 0x474E5543432B2B00ull;
constexpr u64 GNU_CXX_DEPENDENT = 0x474E5543432B2B01ull;

// The C++ runtime's type information: a vtable pointer, then the mangled name.
struct TypeInfo {
  void* const* vtable;
  const char* name;
};

// The header that the GNU C++ runtime puts right before the unwinder object (Itanium C++
// ABI); the thrown object follows the unwinder object. A rethrown exception_ptr has the
// same layout with the primary object's address in the first field.
struct CxaException {
  const TypeInfo* type;
  void (*destructor)(void*);
  void (*unexpected_handler)();
  void (*terminate_handler)();
  CxaException* next;
  int handler_count;
  int handler_switch_value;
  const unsigned char* action_record;
  const unsigned char* lsda;
  _Unwind_Ptr catch_temp;
  void* adjusted_ptr;
  _Unwind_Exception unwind_header;
};

const CxaException* header_of(const _Unwind_Exception* ue) {
  return reinterpret_cast<const CxaException*>(ue + 1) - 1;
}

// The type-information virtuals used here, by their slots: type_info::__do_catch (after the
// two destructors, __is_pointer_p and __is_function_p) and std::exception::what (after the
// two destructors).
constexpr int DO_CATCH_SLOT = 4;
constexpr int WHAT_SLOT = 2;
using DoCatchFn = bool (*)(const TypeInfo* self, const TypeInfo* thrown, void** object, unsigned outer);
using WhatFn = const char* (*)(const void* self);

// The what() text when the thrown type derives from std::exception, else null.
const char* std_exception_what(const TypeInfo* thrown, void* object) {
  auto* exception_type = static_cast<const TypeInfo*>(::dlsym(RTLD_DEFAULT, "_ZTISt9exception"));
  if (exception_type == nullptr || thrown == nullptr) return nullptr;
  auto do_catch = reinterpret_cast<DoCatchFn>(exception_type->vtable[DO_CATCH_SLOT]);
  void* adjusted = object;
  if (!do_catch(exception_type, thrown, &adjusted, 1) || adjusted == nullptr) return nullptr;
  auto what = reinterpret_cast<WhatFn>((*static_cast<void* const* const*>(adjusted))[WHAT_SLOT]);
  return what(adjusted);
}

// Prints the readable form of a mangled type name, or the name as it stands when the
// demangler declines it.
void print_type_name(const char* mangled) {
  Str name = Str::from_cstr(mangled);
  keel::Option<keel::fmt::Result> r = ::demangle::itanium::write_demangled_type(hesk::rt::panic_output(), name);
  if (r.is_none()) hesk::rt::rtprintpanic_str(name);
}

}  // namespace

namespace hesk::sys::personality {

void report_foreign_exception(const _Unwind_Exception* object) {
  u64 cls = object->exception_class;
  if (cls != GNU_CXX_PRIMARY && cls != GNU_CXX_DEPENDENT) return;
  const CxaException* header = header_of(object);
  void* thrown = const_cast<_Unwind_Exception*>(object + 1);
  if (cls == GNU_CXX_DEPENDENT) {
    thrown = const_cast<void*>(static_cast<const void*>(header->type));
    header = reinterpret_cast<const CxaException*>(thrown) - 1;
  }
  const TypeInfo* type = header->type;
  rt::rtprintpanic_str("C++ exception of type ");
  if (type != nullptr && type->name != nullptr) print_type_name(type->name[0] == '*' ? type->name + 1 : type->name);
  else rt::rtprintpanic_str("<unknown>");
  rt::rtprintpanic_str(" reached a panic boundary");
  if (const char* what = std_exception_what(type, thrown)) {
    rt::rtprintpanic_str(": what(): ");
    rt::rtprintpanic_str(Str::from_cstr(what));
  }
  rt::rtprintpanic_str(
      "\nnote: convert it into a panic where the throwing code is called: "
      "hesk::panic::panic_on_exception([&] { ... }) from hesk/exception.h\n");
}

}  // namespace hesk::sys::personality
