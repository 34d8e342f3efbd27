// The current-thread slot: creating, installing and releasing this thread's handle.
#include "hesk/thread/current.h"

#include "hesk/rt.h"
#include "hesk/sys/thread_local/guard.h"
#include "hesk/src/thread/main_thread.h"
#include "keel/panicking.h"

namespace hesk::thread {

namespace current_thread {

// Either one of the marks NONE, BUSY and DESTROYED or, for a value above DESTROYED, the raw
// pointer of this thread's handle.
__thread uintptr_t CURRENT = NONE;

Thread init_current(uintptr_t state) {
  if (state == NONE) {
    CURRENT = BUSY;
    // Allocating the record may re-enter `current` from the allocator; it then sees BUSY.
    Thread t = Thread::new_unnamed(current_id());
    // Arms the exit hook; without it nothing would call drop_current for this thread and the
    // slot's reference would stay held.
    sys::thread_local_::guard::key::enable();
    // The copy's reference moves into the slot, while `t` carries a separate one to the caller.
    CURRENT = reinterpret_cast<uintptr_t>(Thread(t).into_raw());
    return t;
  }
  if (state == BUSY) {
    rt::rtabort(
        "\n\n"
        "            Attempted to access thread-local data while allocating said data.\n\n"
        "            Do not access functions that allocate in the global allocator!\n\n"
        "            This is a bug in the global allocator.\n\n"
        "        ");
  }
  static constexpr keel::panic::Location LOC{"hesk/src/thread/current.cpp", __LINE__, 9};
  keel::panicking::panic(
      "use of hesk::thread::current() is not possible after the thread's\n"
      "         local data has been destroyed",
      LOC);
}

void drop_current() {
  uintptr_t c = CURRENT;
  // A mark owns nothing, so a thread without a handle, or a second call, changes nothing.
  if (c > DESTROYED) {
    // Marked before the release, so code that runs during it finds DESTROYED instead of a stale
    // pointer.
    CURRENT = DESTROYED;
    Thread released = Thread::from_raw(reinterpret_cast<void*>(c));
  }
}

}  // namespace current_thread

// On refusal the handle travels back in the error and the slot and id are untouched.
keel::Result<keel::Unit, Thread> set_current(Thread thread) {
  if (current_thread::CURRENT != current_thread::NONE) return keel::Err(std::move(thread));
  u64 id = current_thread::id::ID;
  u64 theirs = thread.id().as_u64();
  // An id already cached must match: with 5 cached, a handle numbered 7 is refused; with 0, 7 is
  // adopted.
  if (id != 0 && id != theirs) return keel::Err(std::move(thread));
  if (id == 0) current_thread::id::ID = theirs;
  sys::thread_local_::guard::key::enable();
  current_thread::CURRENT = reinterpret_cast<uintptr_t>(std::move(thread).into_raw());
  return keel::Ok();
}

}  // namespace hesk::thread

namespace hesk::thread::main_thread {

using keel::sync::atomic::Ordering;

void init() {
  ThreadId id = current_id();
  MAIN_THREAD_INFO.id = id.as_u64();
  MAIN_THREAD_INFO.parker.state.store(0, Ordering::Relaxed);
  if (current_thread::CURRENT != current_thread::NONE) rt::rtabort("code running before main must not use thread::current");
  sys::thread_local_::guard::key::enable();
  // No record is allocated here: the slot points at MAIN_THREAD_INFO itself.
  current_thread::CURRENT = reinterpret_cast<uintptr_t>(&MAIN_THREAD_INFO);
}

}  // namespace hesk::thread::main_thread
