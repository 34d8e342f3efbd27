// Stack overflow detection: one SIGSEGV/SIGBUS handler for the process, an alternate signal
// stack per thread, and each thread's guard range, so that an overflow is reported by name.
#pragma once

#include <signal.h>

#include "keel/base.h"

namespace hesk::sys::pal::unix::stack_overflow {

using keel::usize;

// sysconf(_SC_PAGESIZE), cached by start-up.
HESK_EXPORT extern usize PAGE_SIZE;
// Set (release) the first time start-up installs the library's handler; read (acquire) by
// every thread start to decide whether the thread needs an alternate signal stack.
HESK_EXPORT extern bool NEED_ALTSTACK;
// The usable base of the main thread's alternate stack made at start-up; null when none.
HESK_EXPORT extern void* MAIN_ALTSTACK;

// The address range [start, end) that counts as this thread's stack guard; (0, 0) = unknown.
struct Guard {
  usize start;
  usize end;
};
HESK_EXPORT extern __thread Guard GUARD;

// Owns an alternate signal stack this module created (null: none was created). Dropping it
// disables the alternate stack and unmaps it with its guard page.
class Handler {
 public:
  constexpr Handler() : data_(nullptr) {}
  static Handler from_raw(void* data) { return Handler(data); }
  Handler(Handler&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() {
    if (data_) drop_slow(data_);
  }
  void* data() const { return data_; }
  void* into_raw() && {
    void* d = data_;
    data_ = nullptr;
    return d;
  }

 private:
  explicit Handler(void* d) : data_(d) {}
  HESK_EXPORT static void drop_slow(void* base);
  void* data_;
};

// The size of the alternate stacks this module makes: AT_MINSIGSTKSZ when that is larger
// than 16 KiB, else 16 KiB.
HESK_EXPORT usize sigstack_size();

namespace imp {
// Prepares the calling thread for overflow reports: records a spawned thread's guard range
// and, if the handler is installed and the thread has no alternate stack, makes one.
HESK_EXPORT Handler make_handler(bool main_thread);
// The SA_SIGINFO handler for SIGSEGV and SIGBUS, run on the alternate stack.
HESK_EXPORT void signal_handler(int signum, siginfo_t* info, void* context);
// Start-up: the page size, the main thread's guard range, and the handler for each of
// SIGSEGV and SIGBUS whose disposition is still the default.
HESK_EXPORT void init();
// Cleanup: releases MAIN_ALTSTACK.
HESK_EXPORT void cleanup();
}  // namespace imp

}  // namespace hesk::sys::pal::unix::stack_overflow
