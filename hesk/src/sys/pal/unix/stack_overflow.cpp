// Stack overflow detection: the handler, the alternate signal stacks and the guard ranges.
#include "hesk/sys/pal/unix/stack_overflow.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hesk/io/error.h"
#include "hesk/rt.h"
#include "hesk/src/sys/pal/unix/thread_assert.h"
#include "hesk/thread/current.h"
#include "keel/panicking.h"

namespace hesk::sys::pal::unix::stack_overflow {

usize PAGE_SIZE = 0;
bool NEED_ALTSTACK = false;
void* MAIN_ALTSTACK = nullptr;
__thread Guard GUARD = {0, 0};

namespace {

using thread_assert::assert_eq;

constexpr keel::Str FILE = "hesk/src/sys/pal/unix/stack_overflow.cpp";
// The C library's SIGSTKSZ of the target, a floor for the alternate stack size.
constexpr usize SIGSTKSZ_FLOOR = 16384;

keel::fmt::Result fmt_io_error(const void* e, keel::fmt::Formatter* f) {
  return static_cast<const io::Error*>(e)->fmt_display(*f);
}

[[noreturn]] void panic_with_last_os_error(keel::Str message, const keel::panic::Location& loc) {
  io::Error e = io::Error::last_os_error();
  keel::Str pieces[1] = {message};
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&e, &fmt_io_error)};
  keel::fmt::Arguments a{pieces, 1, args, 1, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}

// A spawned thread's guard: the range reaches one guard size on either side of the lowest
// stack address, which covers both layouts of the guard relative to the reported stack.
Guard spawned_thread_guard() {
  pthread_attr_t attr;
  ::memset(&attr, 0, sizeof attr);
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return Guard{0, 0};
  usize guardsize = 0;
  assert_eq(pthread_attr_getguardsize(&attr, &guardsize), 0, {FILE, __LINE__, 5});
  if (guardsize == 0) keel::panicking::panic("there is no guard page", {FILE, __LINE__, 5});
  void* stackaddr = nullptr;
  usize size = 0;
  assert_eq(pthread_attr_getstack(&attr, &stackaddr, &size), 0, {FILE, __LINE__, 5});
  assert_eq(pthread_attr_destroy(&attr), 0, {FILE, __LINE__, 5});
  usize addr = reinterpret_cast<usize>(stackaddr);
  return Guard{addr - guardsize, addr + guardsize};
}

// The main thread's guard: the page just below its lowest stack address. No page is mapped
// there by us; the kernel's own stack guard does the faulting.
Guard main_thread_guard(usize page) {
  pthread_attr_t attr;
  ::memset(&attr, 0, sizeof attr);
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return Guard{0, 0};
  void* stackaddr = nullptr;
  usize size = 0;
  assert_eq(pthread_attr_getstack(&attr, &stackaddr, &size), 0, {FILE, __LINE__, 5});
  assert_eq(pthread_attr_destroy(&attr), 0, {FILE, __LINE__, 5});
  if (page == 0)
    keel::panicking::panic("attempt to calculate the remainder with a divisor of zero", {FILE, __LINE__, 5});
  usize addr = reinterpret_cast<usize>(stackaddr);
  usize rem = addr % page;
  if (rem != 0) addr += page - rem;
  return Guard{addr - page, addr};
}

void install_handler(int signum) {
  struct sigaction action;
  ::memset(&action, 0, sizeof action);
  ::sigaction(signum, nullptr, &action);
  if (action.sa_handler != SIG_DFL) return;  // the program's or its environment's: left alone
  if (!__atomic_load_n(&NEED_ALTSTACK, __ATOMIC_RELAXED)) {
    __atomic_store_n(&NEED_ALTSTACK, true, __ATOMIC_RELEASE);
    MAIN_ALTSTACK = imp::make_handler(true).into_raw();
  }
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  action.sa_sigaction = &imp::signal_handler;
  ::sigaction(signum, &action, nullptr);
}

void print_overflow(const ::hesk::thread::Thread& t) {
  keel::Option<keel::Str> name = t.name();
  rt::rtprintpanic_str("\nthread '");
  rt::rtprintpanic_str(name.is_some() ? *name : keel::Str("<unknown>"));
  rt::rtprintpanic_str("' has overflowed its stack\n");
}

// Not async-signal-safe (the handle may be created here), but the process ends next. A
// thread whose handle is already gone or half made is reported without a name.
void report_overflow() {
  namespace ct = ::hesk::thread::current_thread;
  uintptr_t state = ct::CURRENT;
  if (state == ct::NONE || state > ct::DESTROYED) {
    print_overflow(::hesk::thread::current());
  } else {
    rt::rtprintpanic_str("\nthread '<unknown>' has overflowed its stack\n");
  }
}

}  // namespace

usize sigstack_size() {
  // The auxiliary vector never changes: look it up once (0 until then; the size never is).
  static usize cached = 0;
  usize size = __atomic_load_n(&cached, __ATOMIC_RELAXED);
  if (HESK_LIKELY(size != 0)) return size;
  usize dynamic = usize(::getauxval(AT_MINSIGSTKSZ));
  size = dynamic > SIGSTKSZ_FLOOR ? dynamic : SIGSTKSZ_FLOOR;
  __atomic_store_n(&cached, size, __ATOMIC_RELAXED);
  return size;
}

void Handler::drop_slow(void* base) {
  usize size = sigstack_size();
  usize page = PAGE_SIZE;
  stack_t disable;
  ::memset(&disable, 0, sizeof disable);
  disable.ss_flags = SS_DISABLE;
  disable.ss_size = size;
  ::sigaltstack(&disable, nullptr);
  ::munmap(static_cast<char*>(base) - page, size + page);
}

namespace imp {

Handler make_handler(bool main_thread) {
  if (!__atomic_load_n(&NEED_ALTSTACK, __ATOMIC_ACQUIRE)) return Handler();
  if (!main_thread) GUARD = spawned_thread_guard();

  stack_t current;
  ::memset(&current, 0, sizeof current);
  ::sigaltstack(nullptr, &current);
  if (!(current.ss_flags & SS_DISABLE)) return Handler();  // someone else's stack stays in use

  usize page = PAGE_SIZE;
  usize size = sigstack_size();
  void* map = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) panic_with_last_os_error("failed to allocate an alternative stack: ", {FILE, __LINE__, 9});
  if (::mprotect(map, page, PROT_NONE) != 0)
    panic_with_last_os_error("failed to set up alternative stack guard page: ", {FILE, __LINE__, 9});
  void* base = static_cast<char*>(map) + page;
  stack_t stack;
  ::memset(&stack, 0, sizeof stack);
  stack.ss_sp = base;
  stack.ss_size = size;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
  return Handler::from_raw(base);
}

void signal_handler(int signum, siginfo_t* info, void*) {
  usize addr = reinterpret_cast<usize>(info->si_addr);
  Guard guard = GUARD;
  if (guard.start <= addr && addr < guard.end) {
    report_overflow();
    rt::rtabort("stack overflow");
  }
  // Not an overflow: run again with the default action, as if no handler had been installed.
  struct sigaction action;
  ::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  ::sigaction(signum, &action, nullptr);
}

void init() {
  PAGE_SIZE = usize(::sysconf(_SC_PAGESIZE));
  GUARD = main_thread_guard(PAGE_SIZE);
  install_handler(SIGSEGV);
  install_handler(SIGBUS);
}

void cleanup() {
  void* base = MAIN_ALTSTACK;
  if (base) {
    MAIN_ALTSTACK = nullptr;
    Handler released = Handler::from_raw(base);
  }
}

}  // namespace imp

}  // namespace hesk::sys::pal::unix::stack_overflow
