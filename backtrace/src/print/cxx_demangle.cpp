// C++ symbol names in backtraces through the process's own `__cxa_demangle`, looked up with dlsym.
#include "backtrace/src/print/cxx_demangle.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace hesk::backtrace_vo::print {

namespace {

using CxaDemangle = char* (*)(const char* mangled, char* buf, keel::usize* len, int* status);

// States of CXA_DEMANGLE_STATE: the lookup has not run, or it has and CXA_DEMANGLE holds its
// result (possibly null). Racing first calls only repeat the lookup.
constexpr keel::u8 NOT_LOOKED_UP = 0;
constexpr keel::u8 LOOKED_UP = 1;
keel::u8 CXA_DEMANGLE_STATE = NOT_LOOKED_UP;
CxaDemangle CXA_DEMANGLE = nullptr;

CxaDemangle cxa_demangle() {
  if (__atomic_load_n(&CXA_DEMANGLE_STATE, __ATOMIC_ACQUIRE) == LOOKED_UP) return CXA_DEMANGLE;
  auto f = reinterpret_cast<CxaDemangle>(::dlsym(RTLD_DEFAULT, "__cxa_demangle"));
  __atomic_store_n(&CXA_DEMANGLE, f, __ATOMIC_RELAXED);
  __atomic_store_n(&CXA_DEMANGLE_STATE, LOOKED_UP, __ATOMIC_RELEASE);
  return f;
}

// Names this long are copied to the stack to be NUL-terminated; longer ones to the heap.
constexpr keel::usize STACK_NAME = 512;

}  // namespace

keel::Option<keel::fmt::Result> write_cxx_demangled(keel::fmt::Sink out, keel::Str name) {
  // Only mangled names: the demangler also reads a bare type encoding ("i" is "int").
  if (!name.starts_with("_Z")) return keel::None;
  CxaDemangle f = cxa_demangle();
  if (!f) return keel::None;
  char stack[STACK_NAME];
  char* copy = name.len < STACK_NAME ? stack : static_cast<char*>(::malloc(name.len + 1));
  if (!copy) return keel::None;
  __builtin_memcpy(copy, name.ptr, name.len);
  copy[name.len] = '\0';
  int status = -1;
  char* text = f(copy, nullptr, nullptr, &status);
  if (copy != stack) ::free(copy);
  if (!text) return keel::None;
  keel::Option<keel::fmt::Result> r;
  if (status == 0) r = out.write_str(keel::Str::from_cstr(text));
  ::free(text);
  return r;
}

}  // namespace hesk::backtrace_vo::print
