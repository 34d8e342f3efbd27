// Spawning and joining threads apart from the closures' own parts, the default stack size of
// spawned threads, and the shared pointers' overflow abort.
#include <stdlib.h>

#include "hesk/sys/pal/unix/os.h"
#include "hesk/thread/builder.h"
#include "keel/panicking.h"

namespace hesk::thread {

namespace spawn_unchecked_::closure {

usize MIN = 0;

namespace {
constexpr usize DEFAULT_MIN_STACK = 2 * 1024 * 1024;

// An unsigned decimal number of bytes, with an optional leading '+'; nothing else.
keel::Option<usize> parse_size(const char* s) {
  if (*s == '+') ++s;
  if (*s == '\0') return keel::None;
  usize v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return keel::None;
    if (__builtin_mul_overflow(v, usize(10), &v) || __builtin_add_overflow(v, usize(*s - '0'), &v))
      return keel::None;
  }
  return v;
}
}  // namespace

usize min_stack_slow() {
  keel::Option<usize> parsed;
  {
    // Under the environment lock, like every read of the environment: a concurrent set_var
    // may move or replace the entry.
    auto guard = ::hesk::sys::pal::unix::os::env_read_lock();
    if (const char* env = ::getenv("VORN_MIN_STACK")) parsed = parse_size(env);
  }
  usize size = parsed.is_some() ? *parsed : DEFAULT_MIN_STACK;
  // Stored plus one; a size at the very top of the range is simply not cached.
  __atomic_store_n(&MIN, size + 1, __ATOMIC_RELAXED);
  return size;
}

}  // namespace spawn_unchecked_::closure

namespace detail {
namespace {
keel::fmt::Result fmt_io_error_debug(const void* e, keel::fmt::Formatter* f) {
  return static_cast<const io::Error*>(e)->fmt_debug(*f);
}
}  // namespace

void spawn_failed(const io::Error& e, const keel::panic::Location& loc) {
  keel::Str pieces[1] = {"failed to spawn thread: "};
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&e, &fmt_io_error_debug)};
  keel::fmt::Arguments a{pieces, 1, args, 1, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}
}  // namespace detail

namespace packet {
void RawPacket::release(RawPacket* p) {
  if (__atomic_fetch_sub(&p->strong, 1, __ATOMIC_RELEASE) != 1) return;
  (void)__atomic_load_n(&p->strong, __ATOMIC_ACQUIRE);
  bool unhandled_panic = p->state == State::PANIC;
  // Dropping the value or the payload runs the program's code; a panic there cannot be
  // reported to anyone.
  auto dropped = panic::catch_unwind([p] {
    State s = p->state;
    p->state = State::EMPTY;
    if (s == State::PANIC) ::alloc::drop_raw_box_any(p->payload);
    else if (s == State::VALUE && p->ops->drop) p->ops->drop(p->value());
  });
  if (dropped.is_err()) {
    // The second payload is not dropped: that could panic again.
    (void)std::move(dropped.error()).into_raw();
    rt::rtabort("thread result panicked on drop");
  }
  keel::Option<shared::Shared<scoped::ScopeData>> scope = std::move(p->scope);
  usize size = p->ops->size;
  usize align = p->ops->align;
  std::destroy_at(p);
  __vorn_dealloc(p, size, align);
  if (scope.is_some()) (*scope)->decrement_num_running_threads(unhandled_panic);
}
}  // namespace packet

namespace detail {
ChildStart::ChildStart(ChildStart&& o) noexcept
    : their_thread(std::move(o.their_thread)),
      their_packet(o.their_packet),
      output_capture(std::move(o.output_capture)),
      hooks(std::move(o.hooks)) {
  o.their_packet = nullptr;
}

ChildStart::~ChildStart() {
  if (their_packet) packet::RawPacket::release(their_packet);
}

void ChildStart::run(keel::i32 (*body)(const void*), void* closure) {
  const char* cname = their_thread.cname();
  if (set_current(std::move(their_thread)).is_err()) rt::rtabort("something here is badly broken!");
  if (cname) sys::pal::unix::thread::Thread::set_name(cname);
  (void)io::stdio::set_output_capture(std::move(output_capture));
  packet::RawPacket* p = their_packet;
  BodyArgs args{closure, p->value()};
  auto r = panic::catch_unwind([&] {
    boundary::begin_short_backtrace([this] { std::move(hooks).run(); });
    (void)hesk::rt::__vorn_begin_short_backtrace(body, &args);
  });
  if (r.is_ok()) {
    p->state = packet::State::VALUE;
  } else {
    p->payload = std::move(r.error()).into_raw();
    p->state = packet::State::PANIC;
  }
  their_packet = nullptr;
  packet::RawPacket::release(p);
}
}  // namespace detail

keel::any::RawBoxAny RawJoinInner::join(const keel::panic::Location& loc) {
  if (HESK_UNLIKELY(!native_.is_joinable()))
    keel::panicking::panic("called `join()` on a thread handle that was moved from or already joined", loc);
  std::move(native_).join();
  packet::RawPacket* p = packet_;
  if (__atomic_load_n(&p->strong, __ATOMIC_ACQUIRE) != 1) keel::option::unwrap_failed(HESK_CALLER);
  packet::State s = p->state;
  if (s == packet::State::EMPTY) keel::option::unwrap_failed(HESK_CALLER);
  p->state = packet::State::EMPTY;
  if (s == packet::State::PANIC) return p->payload;
  return keel::any::RawBoxAny{nullptr, nullptr};
}

io::Result<RawJoinInner> Builder::spawn_raw(const packet::ValueOps* ops, detail::MakeMain make, void* closure,
                                            keel::Option<shared::Shared<scoped::ScopeData>> scope) && {
  usize stack = stack_size_.is_some() ? *stack_size_ : min_stack();

  Thread my_thread = name_.is_some() ? Thread::new_(ThreadId::new_(), name_->as_str())
                                     : Thread::new_unnamed(ThreadId::new_());
  Thread their_thread = my_thread;

  shared::Shared<scoped::ScopeData> scope_data;
  if (scope.is_some()) {
    scope_data = *scope;
    scope_data->increment_num_running_threads();
  }
  void* mem = __vorn_alloc(ops->size, ops->align);
  if (!mem) ::alloc::alloc::handle_alloc_error({ops->size, ops->align});
  packet::RawPacket* my_packet = ::new (mem) packet::RawPacket{2, ops, std::move(scope), packet::State::EMPTY, {}};
  // Both references are released on the way out when what follows unwinds: the child's by
  // its start record, the joiner's by this guard until the handle takes it.
  struct Release {
    packet::RawPacket* p;
    ~Release() {
      if (p) packet::RawPacket::release(p);
    }
  } mine{my_packet};
  detail::ChildStart start(std::move(their_thread), my_packet, keel::None, {});

  // The child prints where this thread prints: take the sink to copy it, then put it back.
  start.output_capture = io::stdio::set_output_capture(keel::None);
  if (start.output_capture.is_some()) (void)io::stdio::set_output_capture(start.output_capture->clone());

  if (!no_hooks_) start.hooks = spawnhook::run_spawn_hooks(my_thread);

  io::Result<sys::pal::unix::thread::Thread> native =
      sys::pal::unix::thread::Thread::new_(stack, make(std::move(start), closure));
  if (native.is_err()) {
    // The child's half of everything is gone by now. The thread never ran, so it leaves
    // the scope's count exactly once: here, and not again when my_packet goes.
    if (scope_data) {
      my_packet->scope.reset();
      scope_data->decrement_num_running_threads(false);
    }
    return keel::Err(std::move(native.error()));
  }
  mine.p = nullptr;
  return keel::Ok(RawJoinInner(std::move(native.value()), std::move(my_thread), my_packet));
}

RawJoinInner Builder::spawn_default(const packet::ValueOps* ops, detail::MakeMain make, void* closure,
                                    keel::Option<shared::Shared<scoped::ScopeData>> scope,
                                    const keel::panic::Location& loc) {
  io::Result<RawJoinInner> r = Builder().spawn_raw(ops, make, closure, std::move(scope));
  if (HESK_UNLIKELY(r.is_err())) detail::spawn_failed(r.error(), loc);
  return std::move(r.value());
}

namespace shared {
void refcount_overflow() { sys::pal::unix::abort_internal(); }
}  // namespace shared

}  // namespace hesk::thread
