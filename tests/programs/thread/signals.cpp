// The program's own signal set-up is respected: its SIGSEGV/SIGBUS handlers and an alternate
// stack it installed before start-up stay as they are.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hesk/main.h"
#include "hesk/rt.h"
#include "hesk/sys/pal/unix/stack_overflow.h"
#include "hesk/thread/mod.h"
#include "thread/thread_common.h"

using namespace thread_test;
namespace so = hesk::sys::pal::unix::stack_overflow;

namespace {

// Static storage keeps this stack valid for the whole process, and its address is the mark by
// which altstack_kind() recognises the program's own stack.
char PROGRAM_STACK[65536];

void own_handler(int) {
  const char msg[] = "own handler\n";
  (void)!::write(1, msg, sizeof msg - 1);
  // Returning would run the faulting store again; write and _exit are both async-signal-safe.
  _exit(3);
}

// Before start-up, as the environment asks: SIGSEGV_HANDLER / SIGBUS_HANDLER install the
// program's handlers, ALTSTACK its own alternate stack.
__attribute__((constructor)) void before_main() {
  struct sigaction sa;
  // Zeroed flags leave SA_ONSTACK out, so these handlers run on the ordinary stack.
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = &own_handler;
  if (getenv("SIGSEGV_HANDLER")) sigaction(SIGSEGV, &sa, nullptr);
  if (getenv("SIGBUS_HANDLER")) sigaction(SIGBUS, &sa, nullptr);
  if (getenv("ALTSTACK")) {
    stack_t st;
    memset(&st, 0, sizeof st);
    st.ss_sp = PROGRAM_STACK;
    st.ss_size = sizeof PROGRAM_STACK;
    sigaltstack(&st, nullptr);
  }
}

__attribute__((no_sanitize("undefined"), noinline)) void store_to_null() {
  // The pointer itself is volatile, so the compiler must load it and cannot assume that it is
  // null.
  volatile int* volatile p = nullptr;
  *p = 1;
}

const char* handler_of(int sig) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  if (sa.sa_handler == &own_handler) return "own";
  if (sa.sa_sigaction == &so::imp::signal_handler) return (sa.sa_flags & SA_ONSTACK) ? "library" : "library-no-onstack";
  return sa.sa_handler == SIG_DFL ? "default" : "other";
}

const char* altstack_kind() {
  stack_t st;
  sigaltstack(nullptr, &st);
  // ss_sp describes a usable stack only when SS_DISABLE is clear, so the flag is tested first.
  if (st.ss_flags & SS_DISABLE) return "none";
  return st.ss_sp == PROGRAM_STACK ? "program" : "library";
}

int run() {
  char line[128];
  snprintf(line, sizeof line, "segv=%s bus=%s main=%s", handler_of(SIGSEGV), handler_of(SIGBUS), altstack_kind());
  out(line);
  // Alternate stacks belong to one thread, so the child has to ask for itself. The string literal
  // it returns outlives it.
  auto h = hesk::thread::spawn([] { return altstack_kind(); });
  snprintf(line, sizeof line, " thread=%s", take(std::move(h).join()));
  out(line);
  hesk::rt::cleanup();
  snprintf(line, sizeof line, " after_cleanup=%s\n", altstack_kind());
  out(line);
  // The fault comes after cleanup(), so it meets whatever handler is still installed then.
  if (is("null")) store_to_null();
  return 0;
}

}  // namespace

HESK_MAIN(run)
