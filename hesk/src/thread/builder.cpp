// The default stack size of spawned threads, and the shared pointers' overflow abort.
#include <stdlib.h>

#include "hesk/sys/pal/unix/os.h"
#include "hesk/thread/builder.h"
#include "keel/panicking.h"

namespace hesk::thread {

namespace spawn_unchecked_::closure {

usize MIN = 0;

namespace {
constexpr usize DEFAULT_MIN_STACK = 2 * 1024 * 1024;

// An unsigned decimal number of bytes, with an optional leading '+'; nothing else.
keel::Option<usize> parse_size(const char* s) {
  if (*s == '+') ++s;
  if (*s == '\0') return keel::None;
  usize v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return keel::None;
    if (__builtin_mul_overflow(v, usize(10), &v) || __builtin_add_overflow(v, usize(*s - '0'), &v))
      return keel::None;
  }
  return v;
}
}  // namespace

usize min_stack_slow() {
  keel::Option<usize> parsed;
  {
    // Under the environment lock, like every read of the environment: a concurrent set_var
    // may move or replace the entry.
    auto guard = ::hesk::sys::pal::unix::os::env_read_lock();
    if (const char* env = ::getenv("VORN_MIN_STACK")) parsed = parse_size(env);
  }
  usize size = parsed.is_some() ? *parsed : DEFAULT_MIN_STACK;
  // Stored plus one; a size at the very top of the range is simply not cached.
  __atomic_store_n(&MIN, size + 1, __ATOMIC_RELAXED);
  return size;
}

}  // namespace spawn_unchecked_::closure

namespace detail {
namespace {
keel::fmt::Result fmt_io_error_debug(const void* e, keel::fmt::Formatter* f) {
  return static_cast<const io::Error*>(e)->fmt_debug(*f);
}
}  // namespace

void spawn_failed(const io::Error& e, const keel::panic::Location& loc) {
  keel::Str pieces[1] = {"failed to spawn thread: "};
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&e, &fmt_io_error_debug)};
  keel::fmt::Arguments a{pieces, 1, args, 1, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}
}  // namespace detail

namespace shared {
void refcount_overflow() { sys::pal::unix::abort_internal(); }
}  // namespace shared

}  // namespace hesk::thread
