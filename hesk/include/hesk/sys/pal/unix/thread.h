// The OS thread layer: POSIX threads with the library's stack-size policy, naming, joining
// and detaching, plus sleeping and yielding.
#pragma once

#include <pthread.h>

#include "hesk/io/error.h"
#include "hesk/thread/boxed_fn.h"
#include "keel/time.h"

namespace hesk::sys::pal::unix::thread {

using keel::u32;
using keel::u64;
using keel::usize;

// The stack size used when __pthread_get_minstack is not available.
inline constexpr usize DEFAULT_MIN_STACK_SIZE = 0x20000;

// An OS thread, joined once or detached when dropped.
class Thread {
 public:
  // Starts `main` on a new thread whose stack is at least `stack` bytes (raised to the
  // platform minimum, then to whole pages if the platform asks for it). On failure `main` is
  // destroyed in the calling thread and the error carries pthread_create's code.
  HESK_EXPORT static io::Result<Thread> new_(usize stack, ::hesk::thread::boxed_fn::BoxFnOnce<void()> main);

  Thread(Thread&& o) noexcept : id_(o.id_), live_(o.live_) { o.live_ = false; }
  Thread& operator=(Thread&& o) noexcept {
    if (this != &o) {
      drop();
      id_ = o.id_;
      live_ = o.live_;
      o.live_ = false;
    }
    return *this;
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { drop(); }

  // Waits for the thread to end; panics with "failed to join thread: " and the error.
  HESK_EXPORT void join() &&;
  pthread_t id() const { return id_; }
  // False once joined, moved from or given up.
  bool is_joinable() const { return live_; }
  // Gives up ownership without detaching.
  pthread_t into_id() && {
    live_ = false;
    return id_;
  }

  // Names the calling OS thread with the first 15 bytes of `name` (NUL-terminated).
  HESK_EXPORT static void set_name(const char* name);

 private:
  explicit Thread(pthread_t id) : id_(id), live_(true) {}
  void drop() {
    if (live_) {
      live_ = false;
      detach(id_);
    }
  }
  HESK_EXPORT static void detach(pthread_t id);
  pthread_t id_;
  bool live_;
};

// The smallest stack pthread accepts for `attr`: __pthread_get_minstack's answer when the C
// library has it (looked up once), else DEFAULT_MIN_STACK_SIZE.
HESK_EXPORT usize min_stack_size(const pthread_attr_t* attr);

HESK_EXPORT void yield_now();
// Sleeps for `d`; interruptions by signal handlers do not shorten it.
HESK_EXPORT void sleep(keel::time::Duration d);

}  // namespace hesk::sys::pal::unix::thread
