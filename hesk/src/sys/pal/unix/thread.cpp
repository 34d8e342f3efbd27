// POSIX threads: creation with the stack-size policy, the start routine, join, detach,
// naming, sleeping and yielding.
#include "hesk/sys/pal/unix/thread.h"

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "hesk/panicking.h"
#include "hesk/src/sys/pal/unix/thread_assert.h"
#include "hesk/sys/pal/unix/stack_overflow.h"
#include "keel/fmt/traits.h"
#include "keel/panicking.h"

namespace hesk::sys::pal::unix {

namespace thread_assert {
void assert_eq_failed(keel::i64 left, keel::i64 right, const keel::panic::Location& loc) {
  keel::panicking::assert_failed_inner(keel::panicking::AssertKind::Eq, keel::fmt::FormatArg::from_value(&left, &keel::fmt::erased_fmt<keel::fmt::Debug, keel::i64>),
                                       keel::fmt::FormatArg::from_value(&right, &keel::fmt::erased_fmt<keel::fmt::Debug, keel::i64>), nullptr, loc);
}
}  // namespace thread_assert

namespace thread {

namespace {

using thread_assert::assert_eq;
using Start = ::hesk::thread::boxed_fn::BoxFnOnce<void()>;

constexpr keel::Str FILE = "hesk/src/sys/pal/unix/thread.cpp";

// __pthread_get_minstack, looked up once: NOT_LOOKED_UP until then, 0 when absent.
constexpr uintptr_t NOT_LOOKED_UP = 1;
uintptr_t MIN_STACK_FN = NOT_LOOKED_UP;
using MinStackFn = usize (*)(const pthread_attr_t*);

void run_start(void* boxed) {
  stack_overflow::Handler handler = stack_overflow::imp::make_handler(false);
  Start* box = static_cast<Start*>(boxed);
  Start main = std::move(*box);
  alloc::alloc::dealloc_one(box);
  std::move(main).call_once();
}

// The C start routine. A panic must not unwind out of it (the program's code runs inside its
// own boundary; what is left is the library's set-up): one that does ends the process.
void* thread_start(void* boxed) {
  if (hesk::panicking::detail::try_call(&run_start, boxed) != nullptr) keel::panicking::panic_cannot_unwind();
  return nullptr;
}

}  // namespace

usize min_stack_size(const pthread_attr_t* attr) {
  uintptr_t fn = __atomic_load_n(&MIN_STACK_FN, __ATOMIC_ACQUIRE);
  if (fn == NOT_LOOKED_UP) {
    fn = reinterpret_cast<uintptr_t>(::dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
    __atomic_store_n(&MIN_STACK_FN, fn, __ATOMIC_RELEASE);
  }
  if (fn == 0) return DEFAULT_MIN_STACK_SIZE;
  return reinterpret_cast<MinStackFn>(fn)(attr);
}

io::Result<Thread> Thread::new_(usize stack, Start main) {
  Start* box = alloc::alloc::alloc_one<Start>();
  std::construct_at(box, std::move(main));

  pthread_attr_t attr;
  ::memset(&attr, 0, sizeof attr);
  assert_eq(pthread_attr_init(&attr), 0, {FILE, __LINE__, 9});

  usize min = min_stack_size(&attr);
  if (stack < min) stack = min;

  int r = pthread_attr_setstacksize(&attr, stack);
  if (r != 0) {
    assert_eq(r, EINVAL, {FILE, __LINE__, 13});
    // Some platforms want whole pages. A size that cannot be rounded up is refused the same
    // way pthread_create would refuse it.
    usize page = usize(::sysconf(_SC_PAGESIZE));
    usize rounded;
    if (__builtin_add_overflow(stack, page - 1, &rounded)) {
      assert_eq(pthread_attr_destroy(&attr), 0, {FILE, __LINE__, 13});
      std::destroy_at(box);
      alloc::alloc::dealloc_one(box);
      return keel::Err(io::Error::from_raw_os_error(EINVAL));
    }
    rounded &= ~(page - 1);
    assert_eq(pthread_attr_setstacksize(&attr, rounded), 0, {FILE, __LINE__, 13});
  }

  pthread_t id;
  int c = pthread_create(&id, &attr, &thread_start, box);
  assert_eq(pthread_attr_destroy(&attr), 0, {FILE, __LINE__, 9});
  if (c != 0) {
    std::destroy_at(box);
    alloc::alloc::dealloc_one(box);
    return keel::Err(io::Error::from_raw_os_error(c));
  }
  return keel::Ok(Thread(id));
}

namespace {
keel::fmt::Result fmt_io_error(const void* e, keel::fmt::Formatter* f) {
  return static_cast<const io::Error*>(e)->fmt_display(*f);
}
}  // namespace

void Thread::join() && {
  live_ = false;
  int c = pthread_join(id_, nullptr);
  if (c != 0) {
    io::Error e = io::Error::from_raw_os_error(c);
    keel::Str pieces[1] = {"failed to join thread: "};
    keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&e, &fmt_io_error)};
    keel::fmt::Arguments a{pieces, 1, args, 1, nullptr, 0};
    keel::panicking::panic_fmt(a, {FILE, __LINE__, 13});
  }
}

void Thread::detach(pthread_t id) { pthread_detach(id); }

void Thread::set_name(const char* name) {
  // The kernel keeps 15 bytes and the NUL; longer names are cut, even inside a character.
  constexpr usize TASK_COMM_LEN = 16;
  char buf[TASK_COMM_LEN] = {};
  usize n = ::strnlen(name, TASK_COMM_LEN - 1);
  ::memcpy(buf, name, n);
  (void)pthread_setname_np(pthread_self(), buf);
}

void yield_now() { ::sched_yield(); }

void sleep(keel::time::Duration d) {
  u64 secs = d.secs;
  keel::i64 nsecs = d.nanos;
  while (secs > 0 || nsecs > 0) {
    struct timespec ts;
    ts.tv_sec = secs < u64(INT64_MAX) ? time_t(secs) : time_t(INT64_MAX);
    ts.tv_nsec = long(nsecs);
    secs -= u64(ts.tv_sec);
    if (::nanosleep(&ts, &ts) == -1) {
      assert_eq(errno, EINTR, {FILE, __LINE__, 17});
      secs += u64(ts.tv_sec);
      nsecs = ts.tv_nsec;
    } else {
      nsecs = 0;
    }
  }
}

}  // namespace thread

}  // namespace hesk::sys::pal::unix
