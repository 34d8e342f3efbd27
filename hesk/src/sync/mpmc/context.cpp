// The non-generic part of the channels' waiting: the context record and the per-thread
// variables CONTEXT and DUMMY.
#include "hesk/sync/mpmc/context.h"

#include <memory>

#include "alloc/alloc.h"

namespace hesk::sync::mpmc::context {

using keel::sync::atomic::Ordering;

constinit thread_local Dummy DUMMY = {0, 0};
constinit thread_local ::hesk::sys::thread_local_::native::lazy::Storage<keel::Option<Context>> CONTEXT;

Context Context::new_() {
  ::hesk::thread::Thread thread = ::hesk::thread::current();
  usize id = current_thread_id();
  ContextRecord* r = ::alloc::alloc::alloc_one<ContextRecord>();
  r->strong.store(1, Ordering::Relaxed);
  r->weak.store(1, Ordering::Relaxed);
  std::construct_at(&r->inner.select, select::WAITING);
  std::construct_at(&r->inner.packet, nullptr);
  std::construct_at(&r->inner.thread, std::move(thread));
  r->inner.thread_id = id;
  return Context(r);
}

void Context::drop_slow(ContextRecord* r) {
  // The last strong reference was released with acquire-release ordering by the caller.
  r->inner.thread.~Thread();
  if (r->weak.fetch_sub(1, Ordering::AcqRel) == 1) ::alloc::alloc::dealloc_one(r);
}

}  // namespace hesk::sync::mpmc::context
