// The system allocator behind the allocation entry points, and the allocation-error hook.
#include "hesk/alloc.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "alloc/alloc.h"
#include "keel/panicking.h"

using keel::usize;

namespace {

// The largest alignment malloc guarantees on the supported targets.
constexpr usize MIN_ALIGN = 16;

// posix_memalign takes only powers of two that are multiples of the pointer size, so smaller
// alignments are raised: with 8-byte pointers, align 2 becomes 8. A nonzero error code becomes
// null, the way malloc reports failure.
void* aligned_malloc(usize size, usize align) {
  void* p = nullptr;
  usize a = align > sizeof(void*) ? align : sizeof(void*);
  if (posix_memalign(&p, a, size) != 0) return nullptr;
  return p;
}

}  // namespace

extern "C" {

HESK_EXPORT void* __rdl_alloc(usize size, usize align) {
  // The second test sends requests smaller than their alignment, such as size 4 with align 16, to
  // aligned_malloc, because malloc is not relied on to align those.
  if (align <= MIN_ALIGN && align <= size) return malloc(size);
  return aligned_malloc(size, align);
}

HESK_EXPORT void* __rdl_alloc_zeroed(usize size, usize align) {
  if (align <= MIN_ALIGN && align <= size) return calloc(size, 1);
  void* p = aligned_malloc(size, align);
  // Unlike calloc, posix_memalign leaves the block's contents undefined.
  if (p) memset(p, 0, size);
  return p;
}

// free takes blocks from malloc, calloc, realloc and posix_memalign alike, so the size and
// alignment are not needed.
HESK_EXPORT void __rdl_dealloc(void* ptr, usize, usize) { free(ptr); }

HESK_EXPORT void* __rdl_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  if (align <= MIN_ALIGN && align <= new_size) return realloc(ptr, new_size);
  // realloc would not keep an alignment above malloc's, so the block is moved by hand. Shrinking
  // 100 bytes to 40 copies 40. If the new block cannot be had, the old one stays allocated and
  // still belongs to the caller.
  void* p = __rdl_alloc(new_size, align);
  if (!p) return nullptr;
  memcpy(p, ptr, old_size < new_size ? old_size : new_size);
  free(ptr);
  return p;
}

void* __vorn_alloc(usize size, usize align) { return __rdl_alloc(size, align); }
void __vorn_dealloc(void* ptr, usize size, usize align) { __rdl_dealloc(ptr, size, align); }
void* __vorn_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  return __rdl_realloc(ptr, old_size, align, new_size);
}
void* __vorn_alloc_zeroed(usize size, usize align) { return __rdl_alloc_zeroed(size, align); }

keel::u8 __vorn_alloc_error_handler_should_panic = 0;
keel::u8 __vorn_no_alloc_shim_is_unstable = 0;

[[noreturn]] HESK_EXPORT void __rg_oom(usize size, usize align) {
  hesk::alloc::vorn_oom(::alloc::alloc::Layout{size, align});
}

void __vorn_alloc_error_handler(usize size, usize align) { __rg_oom(size, align); }

}  // extern "C"

namespace hesk::alloc {

namespace {
// Null stands for default_alloc_error_hook. Access goes through the atomic builtins, since threads
// may set, take and read the hook concurrently.
__attribute__((aligned(8))) AllocErrorHook HOOK = nullptr;

// Writes the decimal form of `n` after `prefix` into `buf`; returns the length.
usize compose_message(char* buf, usize n) {
  const char head[] = "memory allocation of ";
  const char tail[] = " bytes failed";
  usize len = 0;
  // The test drops the terminating NUL that the array includes.
  for (char c : head) if (c) buf[len++] = c;
  char digits[24];
  usize d = 0;
  // Digits come out lowest first, so 4096 is stored as 6, 9, 0, 4 and the next loop reverses it.
  // The body runs once even for 0, which gives "0".
  do { digits[d++] = char('0' + n % 10); n /= 10; } while (n);
  while (d) buf[len++] = digits[--d];
  for (char c : tail) if (c) buf[len++] = c;
  return len;
}
}  // namespace

void default_alloc_error_hook(::alloc::alloc::Layout layout) {
  // The longest message is 21 + 20 + 13 = 54 bytes for a 64-bit size, plus the newline. A stack
  // buffer avoids allocating while memory is short.
  char buf[64];
  usize len = compose_message(buf, layout.size);
  if (__vorn_alloc_error_handler_should_panic) {
    static constexpr keel::panic::Location LOC{"hesk/src/alloc", 1, 1};
    keel::Str pieces[1] = {keel::Str(buf, len)};
    keel::panicking::panic_fmt(keel::fmt::Arguments::new_const(pieces, 1), LOC);
  }
  buf[len++] = '\n';
  // Write errors are ignored: the process aborts next.
  ssize_t r = ::write(2, buf, len);
  (void)r;
}

void set_alloc_error_hook(AllocErrorHook hook) { __atomic_store_n(&HOOK, hook, __ATOMIC_RELEASE); }

// Leaves the default in force and never returns null, so the caller can call or reinstall the
// result directly.
AllocErrorHook take_alloc_error_hook() {
  AllocErrorHook old = __atomic_exchange_n(&HOOK, nullptr, __ATOMIC_ACQUIRE);
  return old ? old : &default_alloc_error_hook;
}

void vorn_oom(::alloc::alloc::Layout layout) {
  AllocErrorHook hook = __atomic_load_n(&HOOK, __ATOMIC_ACQUIRE);
  (hook ? hook : &default_alloc_error_hook)(layout);
  // Reached when the hook returns; callers rely on this function not returning.
  hesk::process::abort();
}

}  // namespace hesk::alloc
