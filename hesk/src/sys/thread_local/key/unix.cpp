// The guard key: created once per process, set per thread so that its destructor runs at exit.
#include <pthread.h>

#include "hesk/rt.h"
#include "hesk/src/sys/sync/here.h"
#include "hesk/sys/thread_local/destructors.h"
#include "hesk/sys/thread_local/guard.h"
#include "hesk/thread/current.h"
#include "keel/fmt/traits.h"
#include "keel/panicking.h"
#include "keel/sync/atomic.h"

namespace hesk::sys::thread_local_::guard::key {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

namespace {

// The guard key plus nothing: 0 means not created yet, so a key that the C library numbers
// 0 is never stored.
Atomic<keel::usize> GUARD_KEY{0};
constexpr keel::usize KEY_SENTVAL = 0;

// The failed `assert_eq!(code, 0)` of a key creation.
[[noreturn]] HESK_COLD void assert_zero_failed(int code, const keel::panic::Location& loc) {
  static constexpr int ZERO = 0;
  using keel::fmt::FormatArg;
  keel::panicking::assert_failed_inner(keel::panicking::AssertKind::Eq,
                                       FormatArg::from_value(&code, &keel::fmt::erased_fmt<keel::fmt::Debug, int>),
                                       FormatArg::from_value(&ZERO, &keel::fmt::erased_fmt<keel::fmt::Debug, int>),
                                       nullptr, loc);
}

pthread_key_t create_key() {
  pthread_key_t key;
  int r = ::pthread_key_create(&key, &run);
  if (r != 0) assert_zero_failed(r, HESK_LIB_HERE);
  return key;
}

HESK_COLD keel::usize lazy_init() {
  pthread_key_t key = create_key();
  if (keel::usize(key) == KEY_SENTVAL) {
    // Key 0 cannot be stored: take another one and give 0 back.
    pthread_key_t second = create_key();
    ::pthread_key_delete(key);
    key = second;
    if (keel::usize(key) == KEY_SENTVAL) hesk::rt::rtabort("assertion failed: key as usize != KEY_SENTVAL");
  }
  keel::usize expected = 0;
  if (GUARD_KEY.compare_exchange_strong(expected, keel::usize(key), Ordering::AcqRel,
                                        Ordering::Acquire))
    return keel::usize(key);
  // Another thread published first: use its key.
  ::pthread_key_delete(key);
  return expected;
}

}  // namespace

void enable() {
  keel::usize key = GUARD_KEY.load(Ordering::Acquire);
  if (HESK_UNLIKELY(key == 0)) key = lazy_init();
  // Any non-null value makes the C library call `run` for this thread.
  ::pthread_setspecific(pthread_key_t(key), reinterpret_cast<void*>(1));
}

void run(void*) {
  destructors::list::run();
  // Last, so that the thread's handle and id stay usable from every per-thread destructor.
  hesk::thread::current_thread::drop_current();
}

}  // namespace hesk::sys::thread_local_::guard::key
