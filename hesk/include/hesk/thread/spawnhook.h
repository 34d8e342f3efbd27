// Spawn hooks: callables that run in the spawning thread for every new thread and hand back
// a callable that runs first in the new thread. Each thread keeps an immutable shared list,
// which its children inherit.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/vec.h"
#include "hesk/sys/thread_local/native.h"
#include "hesk/thread/boxed_fn.h"
#include "hesk/thread/thread.h"

namespace hesk::thread::spawnhook {

using ChildFn = boxed_fn::BoxFnOnce<void()>;
using HookFn = boxed_fn::BoxFn<ChildFn(const Thread&)>;

// A list node, shared between threads and never changed after it is made. `refs` counts
// the lists and nodes that point at it.
struct SpawnHook {
  usize refs;
  HookFn hook;
  SpawnHook* next;
};

// A reference to the head of a list (null: no hooks). Dropping releases one reference per
// node along the list, stopping at the first node that is still shared, so long lists are
// not destroyed recursively.
class SpawnHooks {
 public:
  constexpr SpawnHooks() : first_(nullptr) {}
  explicit SpawnHooks(SpawnHook* first) : first_(first) {}
  SpawnHooks(SpawnHooks&& o) noexcept : first_(o.first_) { o.first_ = nullptr; }
  // Releases the list held before.
  SpawnHooks& operator=(SpawnHooks&& o) noexcept {
    if (this != &o) {
      SpawnHook* old = first_;
      first_ = o.take();
      release(old);
    }
    return *this;
  }
  SpawnHooks(const SpawnHooks&) = delete;
  ~SpawnHooks() { release(first_); }
  SpawnHook* first() const { return first_; }
  SpawnHook* take() {
    SpawnHook* f = first_;
    first_ = nullptr;
    return f;
  }
  HESK_EXPORT static void release(SpawnHook* node);

 private:
  SpawnHook* first_;
};

// What run_spawn_hooks hands to the new thread: the list it inherits and the callables the
// hooks returned, in list order.
class ChildSpawnHooks {
 public:
  ChildSpawnHooks() = default;
  ChildSpawnHooks(SpawnHooks&& hooks, ::alloc::Vec<ChildFn>&& to_run)
      : hooks_(std::move(hooks)), to_run_(std::move(to_run)) {}
  ChildSpawnHooks(ChildSpawnHooks&&) noexcept = default;
  ChildSpawnHooks& operator=(ChildSpawnHooks&&) noexcept = default;

  // In the new thread: installs the inherited list as this thread's, then runs each callable.
  HESK_EXPORT void run() &&;
  usize pending() const { return to_run_.len(); }

 private:
  SpawnHooks hooks_;
  ::alloc::Vec<ChildFn> to_run_;
};

// The calling thread's list, in eager per-thread storage (its destructor is registered at
// first use; using the list after that has run panics).
HESK_EXPORT extern constinit thread_local sys::thread_local_::native::eager::Storage<SpawnHooks> SPAWN_HOOKS;

// Adds a boxed hook in front of the calling thread's list.
HESK_EXPORT void add_spawn_hook_boxed(HookFn hook, const keel::panic::Location& loc = HESK_CALLER);

// In the spawning thread: calls every hook of this thread's list (newest first) with the new
// thread's handle.
HESK_EXPORT ChildSpawnHooks run_spawn_hooks(const Thread& thread);

}  // namespace hesk::thread::spawnhook

namespace hesk::thread {

// Registers `hook` for the threads this thread spawns from now on, and for the threads they
// spawn. `hook(const Thread&)` runs in the spawning thread and returns a callable that runs in
// the new thread before its main function.
template <class F>
void add_spawn_hook(F&& hook, const keel::panic::Location& loc = HESK_CALLER) {
  using D = std::decay_t<F>;
  spawnhook::add_spawn_hook_boxed(spawnhook::HookFn::make([h = D(std::forward<F>(hook))](const Thread& t) {
                                    return spawnhook::ChildFn::make(h(t));
                                  }),
                                  loc);
}

}  // namespace hesk::thread
