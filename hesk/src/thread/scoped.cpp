// The counters of a thread scope and its panic.
#include "hesk/thread/builder.h"
#include "keel/fmt/builders.h"
#include "keel/panicking.h"

namespace hesk::thread::scoped {

void ScopeData::increment_num_running_threads() {
  usize old = __atomic_fetch_add(&num_running_threads, 1, __ATOMIC_RELAXED);
  if (HESK_UNLIKELY(old > usize(INTPTR_MAX))) {
    decrement_num_running_threads(false);
    static constexpr keel::panic::Location LOC{"hesk/src/thread/scoped.cpp", __LINE__, 7};
    keel::panicking::panic("too many running threads in thread scope", LOC);
  }
}

void ScopeData::decrement_num_running_threads(bool panicked) {
  if (panicked) __atomic_store_n(&a_thread_panicked, true, __ATOMIC_RELAXED);
  // Reading main_thread after the decrement is safe: the scope's record is shared, so it
  // outlives the owner's return.
  if (__atomic_fetch_sub(&num_running_threads, 1, __ATOMIC_RELEASE) == 1) main_thread.unpark();
}

keel::fmt::Result ScopeData::fmt_debug(keel::fmt::Formatter& f) const {
  usize n = __atomic_load_n(&num_running_threads, __ATOMIC_RELAXED);
  bool p = __atomic_load_n(&a_thread_panicked, __ATOMIC_RELAXED);
  return f.debug_struct("Scope")
      .field("num_running_threads", n)
      .field("a_thread_panicked", p)
      .field("main_thread", main_thread)
      .finish_non_exhaustive();
}

shared::Shared<ScopeData> ScopeData::new_() { return shared::Shared<ScopeData>::make(current()); }

void Scope::finish(Payload* panicked, const keel::panic::Location& loc) const {
  // The acquire load pairs with each thread's release decrement: once the count is 0 every
  // scoped thread's writes are visible here.
  while (__atomic_load_n(&data_->num_running_threads, __ATOMIC_ACQUIRE) != 0) park();
  if (panicked) panic::resume_unwind(std::move(*panicked));
  if (__atomic_load_n(&data_->a_thread_panicked, __ATOMIC_RELAXED)) panic_scoped_thread_panicked(loc);
}

void panic_scoped_thread_panicked(const keel::panic::Location& loc) {
  keel::panicking::panic("a scoped thread panicked", loc);
}

}  // namespace hesk::thread::scoped
