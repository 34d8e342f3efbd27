// Spawn hooks: the per-thread list, running the hooks for a new thread, and the hand-over.
#include "hesk/thread/spawnhook.h"

#include "hesk/thread/local.h"

namespace hesk::thread::spawnhook {

constinit thread_local sys::thread_local_::native::eager::Storage<SpawnHooks> SPAWN_HOOKS;

namespace {

SpawnHooks& access(const keel::panic::Location& loc) {
  SpawnHooks* s = SPAWN_HOOKS.get([] { return SpawnHooks(); });
  if (HESK_UNLIKELY(!s)) local::panic_access_error(loc);
  return *s;
}

constexpr keel::panic::Location LOC{"hesk/src/thread/spawnhook.cpp", __LINE__, 5};

}  // namespace

void SpawnHooks::release(SpawnHook* node) {
  while (node) {
    if (__atomic_fetch_sub(&node->refs, 1, __ATOMIC_RELEASE) != 1) return;
    (void)__atomic_load_n(&node->refs, __ATOMIC_ACQUIRE);
    SpawnHook* next = node->next;
    std::destroy_at(node);
    alloc::alloc::dealloc_one(node);
    node = next;
  }
}

void add_spawn_hook_boxed(HookFn hook, const keel::panic::Location& loc) {
  SpawnHooks& s = access(loc);
  SpawnHook* node = alloc::alloc::alloc_one<SpawnHook>();
  // The new node takes over the list's reference to the old head.
  std::construct_at(node, SpawnHook{1, std::move(hook), s.take()});
  s = SpawnHooks(node);
}

ChildSpawnHooks run_spawn_hooks(const Thread& thread) {
  SpawnHook* first = access(LOC).first();
  if (first) __atomic_fetch_add(&first->refs, 1, __ATOMIC_RELAXED);
  SpawnHooks snapshot(first);
  alloc::Vec<ChildFn> to_run;
  for (SpawnHook* n = first; n; n = n->next) {
    ChildFn f = n->hook(thread);
    if (to_run.capacity() == 0) to_run.reserve(4);
    to_run.push(std::move(f));
  }
  return ChildSpawnHooks(std::move(snapshot), std::move(to_run));
}

void ChildSpawnHooks::run() && {
  // A new thread's list starts empty: inheriting an empty list with nothing to run needs no
  // per-thread storage (and no destructor registration) at all.
  if (hooks_.first() == nullptr && to_run_.len() == 0 && SPAWN_HOOKS.state == sys::thread_local_::native::INITIAL)
    return;
  access(LOC) = std::move(hooks_);  // releases the list that was there
  alloc::Vec<ChildFn> to_run = std::move(to_run_);
  for (usize i = 0; i < to_run.len(); ++i) std::move(to_run[i]).call_once();
}

}  // namespace hesk::thread::spawnhook
