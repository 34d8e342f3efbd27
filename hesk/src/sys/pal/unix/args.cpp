// Argument capture: the library's init-array entry runs before any program constructor.
#include "hesk/sys/pal/unix/args.h"

#include <string.h>

namespace hesk::sys::pal::unix::args {

namespace {
keel::i64 ARGC = 0;
const keel::u8* const* ARGV = nullptr;

void really_init(int argc, char** argv, char**) {
  __atomic_store_n(&ARGC, keel::i64(argc), __ATOMIC_RELAXED);
  __atomic_store_n(&ARGV, reinterpret_cast<const keel::u8* const*>(argv), __ATOMIC_RELAXED);
}
}  // namespace

namespace imp {
// The loader calls this with argc, argv and envp before any program code runs.
__attribute__((section(".init_array"), used, visibility("default"))) void (*ARGV_INIT_ARRAY)(int, char**, char**) = really_init;
}  // namespace imp

void init(keel::i64 argc, const keel::u8* const* argv) {
  __atomic_store_n(&ARGC, argc, __ATOMIC_RELAXED);
  __atomic_store_n(&ARGV, argv, __ATOMIC_RELAXED);
}

keel::i64 raw_argc() { return __atomic_load_n(&ARGC, __ATOMIC_RELAXED); }
const keel::u8* const* raw_argv() { return __atomic_load_n(&ARGV, __ATOMIC_RELAXED); }

Args args() {
  const keel::u8* const* argv = raw_argv();
  keel::i64 n = argv ? raw_argc() : 0;
  if (n < 0) n = 0;
  auto v = ::alloc::Vec<ffi::OsString>::with_capacity(keel::usize(n));
  for (keel::i64 i = 0; i < n; ++i) {
    const keel::u8* arg = argv[i];
    if (!arg) break;
    keel::usize len = strlen(reinterpret_cast<const char*>(arg));
    v.push(ffi::OsString(::alloc::Vec<keel::u8>::from_slice(keel::Bytes(arg, len))));
  }
  return Args(static_cast<::alloc::Vec<ffi::OsString>&&>(v));
}

}  // namespace hesk::sys::pal::unix::args
