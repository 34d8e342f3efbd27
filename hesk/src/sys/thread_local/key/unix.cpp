// The guard key: created once per process, set per thread so that its destructor runs at exit.
#include <pthread.h>

#include <atomic>

#include "hesk/rt.h"
#include "hesk/src/sys/sync/here.h"
#include "hesk/sys/thread_local/destructors.h"
#include "hesk/sys/thread_local/guard.h"
#include "keel/fmt/num_fn.h"
#include "keel/panicking.h"

namespace hesk::thread::current_thread {
// The thread's final clean-up (releasing its current-thread handle), supplied by the thread
// layer when it is linked in.
__attribute__((weak)) void drop_current();
}  // namespace hesk::thread::current_thread

namespace hesk::sys::thread_local_::guard::key {

namespace {

// The guard key plus nothing: 0 means not created yet, so a key that the C library numbers
// 0 is never stored.
std::atomic<keel::usize> GUARD_KEY{0};
constexpr keel::usize KEY_SENTVAL = 0;

[[noreturn]] HESK_COLD void assert_zero_failed(int code, const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[2] = {"assertion `left == right` failed\n  left: ", "\n right: "};
  keel::isize left = code, right = 0;
  keel::fmt::FormatArg args[2] = {keel::fmt::FormatArg::from_value(&left, &keel::fmt::num::display_isize),
                                  keel::fmt::FormatArg::from_value(&right, &keel::fmt::num::display_isize)};
  keel::panicking::panic_fmt(keel::fmt::Arguments{PIECES, 2, args, 2, nullptr, 0}, loc);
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
  if (GUARD_KEY.compare_exchange_strong(expected, keel::usize(key), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
    return keel::usize(key);
  // Another thread published first: use its key.
  ::pthread_key_delete(key);
  return expected;
}

}  // namespace

void enable() {
  keel::usize key = GUARD_KEY.load(std::memory_order_acquire);
  if (HESK_UNLIKELY(key == 0)) key = lazy_init();
  // Any non-null value makes the C library call `run` for this thread.
  ::pthread_setspecific(pthread_key_t(key), reinterpret_cast<void*>(1));
}

void run(void*) {
  destructors::list::run();
  if (hesk::thread::current_thread::drop_current) hesk::thread::current_thread::drop_current();
}

}  // namespace hesk::sys::thread_local_::guard::key
