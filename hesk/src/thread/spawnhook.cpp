// Spawn hooks: the per-thread list, running the hooks for a new thread, and the hand-over.
#include "hesk/thread/spawnhook.h"

#include "hesk/src/thread/tls_dtor.h"

namespace hesk::thread::spawnhook {

__thread SpawnHooksStorage SPAWN_HOOKS = {nullptr, 0};

namespace {

constexpr keel::u8 INITIAL = 0;
constexpr keel::u8 ALIVE = 1;
constexpr keel::u8 DESTROYED = 2;

void destroy(void* storage) {
  SpawnHooksStorage* s = static_cast<SpawnHooksStorage*>(storage);
  s->state = DESTROYED;
  SpawnHook* first = s->first;
  s->first = nullptr;
  SpawnHooks::release(first);
}

SpawnHooksStorage& access(const keel::panic::Location& loc) {
  SpawnHooksStorage* s = &SPAWN_HOOKS;
  if (HESK_LIKELY(s->state == ALIVE)) return *s;
  if (s->state == INITIAL) {
    tls_dtor::register_dtor(s, &destroy);
    s->state = ALIVE;
    return *s;
  }
  tls_dtor::panic_access_error(loc);
}

constexpr keel::panic::Location LOC{"hesk/src/thread/spawnhook.cpp", 40, 5};

}  // namespace

void SpawnHooks::release(SpawnHook* node) {
  while (node) {
    if (__atomic_fetch_sub(&node->refs, 1, __ATOMIC_RELEASE) != 1) return;
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    SpawnHook* next = node->next;
    std::destroy_at(node);
    alloc::alloc::dealloc_one(node);
    node = next;
  }
}

void add_spawn_hook_boxed(HookFn hook, const keel::panic::Location& loc) {
  SpawnHooksStorage& s = access(loc);
  SpawnHook* node = alloc::alloc::alloc_one<SpawnHook>();
  // The new node takes over the list's reference to the old head.
  std::construct_at(node, SpawnHook{1, std::move(hook), s.first});
  s.first = node;
}

ChildSpawnHooks run_spawn_hooks(const Thread& thread) {
  SpawnHooksStorage& s = access(LOC);
  SpawnHook* first = s.first;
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
  SpawnHooksStorage& s = access(LOC);
  SpawnHook* old = s.first;
  s.first = hooks_.take();
  SpawnHooks::release(old);
  alloc::Vec<ChildFn> to_run = std::move(to_run_);
  for (usize i = 0; i < to_run.len(); ++i) std::move(to_run[i]).call_once();
}

}  // namespace hesk::thread::spawnhook
