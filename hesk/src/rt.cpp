// Start-up and shutdown: the runtime entry, cleanup, the exits and the fatal-error writer.
#include "hesk/rt.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "alloc/boxed_any.h"
#include "hesk/panicking.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/sys/rt_hooks.h"
#include "keel/panicking.h"

namespace hesk {

namespace sys::pal::unix {
// Set by apply_sigpipe during start-up for each accepted policy except DEFAULT.
bool ON_BROKEN_PIPE_FLAG_USED = false;
}

namespace rt {

namespace {

// Opens "/dev/null" into the lowest free descriptor (the closed standard one); aborts on failure.
void reopen_dev_null() {
  if (::open("/dev/null", O_RDWR, 0) == -1) ::abort();
}

// Makes sure descriptors 0, 1 and 2 are open. If one were closed, the next file opened would get
// its number, and output meant for standard error could end up in that file.
void sanitize_standard_fds() {
  // No events are requested and the timeout is zero, so poll returns at once and still reports
  // POLLNVAL for a closed descriptor.
  struct pollfd pfds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  while (::poll(pfds, 3, 0) == -1) {
    int e = errno;
    if (e == EINTR) continue;
    // poll could not do the check, so each descriptor is probed on its own. Going upwards matters,
    // because open takes the lowest free number.
    if (e == EINVAL || e == EAGAIN || e == ENOMEM) {
      for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) reopen_dev_null();
      return;
    }
    ::abort();
  }
  // The same upward order: with 0 and 2 closed, the first open gets 0 and the second gets 2.
  for (const struct pollfd& p : pfds)
    if (p.revents & POLLNVAL) reopen_dev_null();
}

void apply_sigpipe(u8 policy) {
  using sys::pal::unix::ON_BROKEN_PIPE_FLAG_USED;
  sighandler_t handler;
  switch (policy) {
    // Same handler as SIG_IGNORE, but the flag stays false. With the signal ignored, writing to a
    // closed pipe fails with EPIPE instead of killing the process.
    case sigpipe::DEFAULT: handler = SIG_IGN; break;
    // Returns before signal(), leaving the disposition the process was started with.
    case sigpipe::INHERIT: ON_BROKEN_PIPE_FLAG_USED = true; return;
    case sigpipe::SIG_IGNORE: handler = SIG_IGN; ON_BROKEN_PIPE_FLAG_USED = true; break;
    case sigpipe::SIG_DEFAULT: handler = SIG_DFL; ON_BROKEN_PIPE_FLAG_USED = true; break;
    default: keel::panicking::panic("internal error: entered unreachable code");
  }
  if (::signal(SIGPIPE, handler) == SIG_ERR)
    rtabort("assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR");
}

// Steps that must finish before the entry function runs.
void init(i64 argc, const u8* const* argv, u8 sigpipe_policy) {
  // Comes first so that a descriptor opened by a later step cannot land on 0, 1 or 2.
  sanitize_standard_fds();
  apply_sigpipe(sigpipe_policy);
  sys::rt_hooks::init_stack_overflow();
  sys::pal::unix::args::init(argc, argv);
  sys::rt_hooks::init_main_thread();
}

// CLEANUP's state word: 0 not run, 1 running, 3 complete.
keel::u32 CLEANUP = 0;
constexpr keel::u32 CLEANUP_RUNNING = 1;
constexpr keel::u32 CLEANUP_COMPLETE = 3;

// Runs f() inside a panic boundary; returns the payload of a caught panic, if any.
template <class F>
keel::Option<keel::any::RawBoxAny> run_in_boundary(F& f) {
  // The callback is a plain function with one pointer, so the address of f is passed and cast back
  // inside. f must therefore stay alive for the whole call.
  void* caught = panicking::detail::try_call([](void* p) { (*static_cast<F*>(p))(); }, &f);
  if (caught == nullptr) return keel::None;
  return panicking::try_::cleanup(caught);
}

}  // namespace

// Runs start-up, the program's entry and cleanup in turn, each in its own panic boundary so that
// no panic unwinds into the caller. Only a panic from the entry is survivable; it turns into exit
// code 101.
i64 lang_start_internal(const void* main, const EntryVTable* main_vtable, i64 argc, const u8* const* argv,
                        u8 sigpipe_policy) {
  // A panic in start-up or cleanup leaves the runtime half-made: its payload is not dropped
  // (dropping it could run program code against that state) and the process ends.
  auto start = [&] { init(argc, argv, sigpipe_policy); };
  if (run_in_boundary(start).is_some()) rtabort("initialization or cleanup bug");

  i64 code = 0;
  auto run_main = [&] { code = i64(main_vtable->call(main)); };
  keel::Option<keel::any::RawBoxAny> payload = run_in_boundary(run_main);
  if (payload.is_some()) {
    code = 101;
    // Dropping the payload can run a destructor from the program, which may panic in turn, so it
    // needs a boundary as well.
    auto drop_payload = [&] { alloc::drop_raw_box_any(*payload); };
    if (run_in_boundary(drop_payload).is_some()) rtabort("drop of the panic payload panicked");
  }

  auto clean = [] { cleanup(); };
  if (run_in_boundary(clean).is_some()) rtabort("initialization or cleanup bug");
  // Claims the exit for this thread before returning. If another thread is already exiting, this
  // call does not return and that thread ends the process.
  sys::exit_guard::unique_thread_exit();
  return code;
}

// Can be called repeatedly and from several threads, as both lang_start_internal and process::exit
// reach it. One caller does the work and the others return only once it is complete.
void cleanup() {
  if (__atomic_load_n(&CLEANUP, __ATOMIC_ACQUIRE) == CLEANUP_COMPLETE) return;
  keel::u32 expected = 0;
  // Only the thread that changes 0 to 1 runs the steps.
  if (__atomic_compare_exchange_n(&CLEANUP, &expected, CLEANUP_RUNNING, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_ACQUIRE)) {
    sys::rt_hooks::cleanup_stdout();
    sys::rt_hooks::cleanup_main_altstack();
    // The release store pairs with the acquire loads, so a thread that sees the complete state
    // also sees the effects of both steps.
    __atomic_store_n(&CLEANUP, CLEANUP_COMPLETE, __ATOMIC_RELEASE);
    return;
  }
  // Another thread is running it: wait until it completes.
  while (__atomic_load_n(&CLEANUP, __ATOMIC_ACQUIRE) != CLEANUP_COMPLETE) sched_yield();
}

namespace {
// Writes straight to descriptor 2 with no buffer or lock of its own, so it does not depend on the
// state of the runtime's streams.
struct Fd2Sink {
  static keel::fmt::Result write_str(void*, const char* p, keel::usize n) {
    while (n > 0) {
      // write reports its count in a signed type, so a larger request could not be answered
      // properly.
      keel::usize chunk = n > keel::usize(INT64_MAX) ? keel::usize(INT64_MAX) : n;
      ssize_t w = ::write(2, p, chunk);
      if (w == -1) {
        if (errno == EINTR) continue;
        return keel::fmt::ERR;
      }
      // Zero bytes written means no progress, and retrying could loop forever.
      if (w == 0) return keel::fmt::ERR;
      // A short write continues where it stopped: if 4 of 10 bytes went out, the next call starts
      // at byte 4 with 6 left.
      p += w;
      n -= keel::usize(w);
    }
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_char(void* self, keel::u32 c);
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a);
  static const keel::fmt::WriteVTable VTABLE;
};
// The sink has no state, hence size 0 and alignment 1. write_str ignores its self pointer, so
// panic_output can pass null.
constexpr keel::fmt::WriteVTable Fd2Sink::VTABLE{nullptr, 0, 1, &Fd2Sink::write_str, &Fd2Sink::write_char,
                                                  &Fd2Sink::write_fmt};
keel::fmt::Result Fd2Sink::write_char(void* self, keel::u32 c) { return keel::fmt::default_write_char(self, &VTABLE, c); }
keel::fmt::Result Fd2Sink::write_fmt(void* self, const keel::fmt::Arguments* a) { return keel::fmt::write(self, &VTABLE, a); }
}  // namespace

void rtprintpanic(const keel::fmt::Arguments& args) {
  Fd2Sink sink;
  (void)keel::fmt::write(&sink, &Fd2Sink::VTABLE, &args);
}

void rtprintpanic_str(keel::Str s) { (void)Fd2Sink::write_str(nullptr, s.ptr, s.len); }

keel::fmt::Sink panic_output() { return keel::fmt::Sink{nullptr, &Fd2Sink::VTABLE}; }

// Writes the three pieces directly, without the formatting machinery, and aborts with no cleanup.
// Failed writes are ignored, as there is nowhere left to report them.
void rtabort(keel::Str message) {
  keel::Str pieces[3] = {"fatal runtime error: ", message, "\n"};
  rtprintpanic_str(pieces[0]);
  rtprintpanic_str(pieces[1]);
  rtprintpanic_str(pieces[2]);
  sys::pal::unix::abort_internal();
}

void rtabort_fmt(const keel::fmt::Arguments& message) {
  rtprintpanic_str("fatal runtime error: ");
  rtprintpanic(message);
  rtprintpanic_str("\n");
  sys::pal::unix::abort_internal();
}

}  // namespace rt

namespace sys::pal::unix {
void abort_internal() { ::abort(); }
void os::exit(keel::i32 code) {
  exit_guard::unique_thread_exit();
  ::exit(code);
}
}  // namespace sys::pal::unix

namespace process {
// Cleanup comes before the exit guard and the C exit, which runs the atexit handlers. The stack is
// not unwound, so destructors of live locals do not run.
void exit(keel::i32 code) {
  rt::cleanup();
  sys::pal::unix::os::exit(code);
}
void abort() { sys::pal::unix::abort_internal(); }
}  // namespace process

namespace sys::exit_guard {
namespace {
pthread_mutex_t EXITING_THREAD_ID_LOCK = PTHREAD_MUTEX_INITIALIZER;
bool EXITING = false;
// Meaningful only while EXITING is true, since pthread_t has no portable value for "no thread".
pthread_t EXITING_THREAD_ID;
}  // namespace

// Lets the first thread through and holds back the rest, because the C exit must not be run by two
// threads at once.
void unique_thread_exit() {
  pthread_t me = pthread_self();
  pthread_mutex_lock(&EXITING_THREAD_ID_LOCK);
  if (!EXITING) {
    EXITING = true;
    EXITING_THREAD_ID = me;
    pthread_mutex_unlock(&EXITING_THREAD_ID_LOCK);
    return;
  }
  // The exiting thread came back, for example from an atexit handler that calls exit. Parking it
  // would hang the process for good, so it panics, after releasing the lock.
  if (pthread_equal(EXITING_THREAD_ID, me)) {
    pthread_mutex_unlock(&EXITING_THREAD_ID_LOCK);
    keel::panicking::panic_nounwind("hesk::process::exit called re-entrantly");
  }
  pthread_mutex_unlock(&EXITING_THREAD_ID_LOCK);
  // pause returns whenever a signal handler has run, so it is repeated until the exiting thread
  // ends the process.
  for (;;) ::pause();
}
}  // namespace sys::exit_guard

}  // namespace hesk
