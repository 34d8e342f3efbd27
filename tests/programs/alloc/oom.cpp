// Allocation failure: the default hook's message and abort, the panic flag, a custom hook,
// and capacity overflow.
#include <string.h>
#include <unistd.h>

#include "alloc/vec.h"
#include "hesk/alloc.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

// Far beyond what any allocator grants, also under emulation and sanitizers.
constexpr keel::usize HUGE = keel::usize(1) << 62;

// Runs while an allocation has just failed, so it allocates nothing itself: the text is a local
// array sent straight to descriptor 2, less its terminating NUL.
void custom_hook(alloc::alloc::Layout layout) {
  const char msg[] = "custom hook saw the failure\n";
  (void)!::write(2, msg, sizeof msg - 1);
}

int run() {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() < 2) return 2;
  auto mode = args.remaining()[1].as_bytes();
  // The argument is a pointer and a length, so the lengths must agree before memcmp reads that
  // many bytes.
  auto is = [&](const char* m) { return strlen(m) == mode.len && memcmp(m, mode.ptr, mode.len) == 0; };
  if (is("vec")) {
    auto v = alloc::Vec<keel::u8>::with_capacity(HUGE);
    return int(v.capacity() & 1);
  }
  if (is("gib")) alloc::alloc::handle_alloc_error({keel::usize(1) << 30, 1});
  if (is("panic_flag")) {
    __vorn_alloc_error_handler_should_panic = 1;
    alloc::alloc::handle_alloc_error({4096, 8});
  }
  if (is("hook")) {
    hesk::alloc::set_alloc_error_hook(custom_hook);
    alloc::alloc::handle_alloc_error({64, 8});
  }
  if (is("take_hook")) {
    hesk::alloc::set_alloc_error_hook(custom_hook);
    // The first take hands back custom_hook and restores the default, which the second take then
    // returns.
    auto h = hesk::alloc::take_alloc_error_hook();
    auto d = hesk::alloc::take_alloc_error_hook();
    return (h == &custom_hook && d == &hesk::alloc::default_alloc_error_hook) ? 0 : 1;
  }
  if (is("capacity_overflow")) {
    alloc::Vec<keel::u64> v;
    // This asks for 2^62 - 1 elements of 8 bytes, or 2^65 - 8 bytes, which does not fit in a
    // 64-bit size.
    v.reserve(~keel::usize(0) / 4);
    return 1;
  }
  return 2;
}

}  // namespace

HESK_MAIN(run)
