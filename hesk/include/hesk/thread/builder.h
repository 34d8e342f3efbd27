// Spawning threads: Builder, the result packet shared by a thread and its join handle, the
// join handles, scoped threads and the default stack size.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/string.h"
#include "hesk/io/error.h"
#include "hesk/io/stdio.h"
#include "hesk/panic.h"
#include "hesk/rt.h"
#include "hesk/sys/pal/unix/thread.h"
#include "hesk/thread/boundary.h"
#include "hesk/thread/current.h"
#include "hesk/thread/functions.h"
#include "hesk/thread/shared.h"
#include "hesk/thread/spawnhook.h"
#include "keel/option.h"
#include "keel/panicking.h"
#include "keel/result.h"

namespace hesk::thread {

using panic::Payload;
// A thread's outcome: its value, or the payload of the panic that ended it.
template <class T>
using Result = keel::Result<T, Payload>;

// The default stack size of spawned threads. MIN holds it plus one once computed (0: not
// yet), so that even a configured size of 0 is computed only once.
namespace spawn_unchecked_::closure {
HESK_EXPORT extern usize MIN;
HESK_EXPORT HESK_COLD usize min_stack_slow();
}  // namespace spawn_unchecked_::closure

// VORN_MIN_STACK when it is an unsigned number of bytes, else 2 MiB; read once per process.
inline usize min_stack() {
  usize m = __atomic_load_n(&spawn_unchecked_::closure::MIN, __ATOMIC_RELAXED);
  if (HESK_LIKELY(m != 0)) return m - 1;
  return spawn_unchecked_::closure::min_stack_slow();
}

namespace scoped {
// What a scope and its threads share.
struct ScopeData {
  Thread main_thread;  // the thread that opened the scope
  usize num_running_threads = 0;
  bool a_thread_panicked = false;

  explicit ScopeData(Thread t) : main_thread(std::move(t)) {}
  // Panics with "too many running threads in thread scope" when the count would pass the
  // largest signed value.
  HESK_EXPORT void increment_num_running_threads();
  // The last thread to finish wakes the scope's owner.
  HESK_EXPORT void decrement_num_running_threads(bool panicked);
  // Scope { num_running_threads: n, a_thread_panicked: b, main_thread: Thread { .. }, .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};
class Scope;
}  // namespace scoped

namespace packet {
// Written by the child before it lets go of its reference; read by the joiner after the OS
// join, which orders the two.
template <class T>
struct Packet {
  keel::Option<shared::Shared<scoped::ScopeData>> scope;
  keel::Option<Result<T>> result;

  explicit Packet(keel::Option<shared::Shared<scoped::ScopeData>> s) : scope(std::move(s)) {}
  bool unhandled_payload() const { return result.is_some() && result->is_err(); }
  Packet(const Packet&) = delete;
  ~Packet() {
    bool unhandled_panic = result.is_some() && result->is_err();
    // Dropping the value or the payload runs the program's code; a panic there cannot be
    // reported to anyone.
    auto dropped = panic::catch_unwind([this] {
      if (unhandled_payload()) {
        keel::any::RawBoxAny raw = result->error().into_raw();
        result.reset();
        ::alloc::drop_raw_box_any(raw);
      } else {
        result.reset();
      }
    });
    if (dropped.is_err()) {
      // The second payload is not dropped: that could panic again.
      (void)std::move(dropped.error()).into_raw();
      rt::rtabort("thread result panicked on drop");
    }
    if (scope.is_some()) (*scope)->decrement_num_running_threads(unhandled_panic);
  }
};
}  // namespace packet

namespace detail {
// The panic of the convenience spawns: "failed to spawn thread: " and the error's Debug form.
[[noreturn]] HESK_EXPORT HESK_COLD void spawn_failed(const io::Error& e, const keel::panic::Location& loc);

// Runs in the new thread: becomes the current thread, takes its name, runs the hooks' callables
// and the main function inside one boundary, and leaves the outcome in the packet.
template <class F, class T>
struct ChildMain {
  Thread their_thread;
  shared::Shared<packet::Packet<T>> their_packet;
  keel::Option<io::stdio::LocalStream> output_capture;
  spawnhook::ChildSpawnHooks hooks;
  F f;

  void operator()() {
    const char* cname = their_thread.cname();
    if (set_current(std::move(their_thread)).is_err()) rt::rtabort("something here is badly broken!");
    if (cname) sys::pal::unix::thread::Thread::set_name(cname);
    (void)io::stdio::set_output_capture(std::move(output_capture));
    Result<T> r = panic::catch_unwind([this]() -> T {
      boundary::begin_short_backtrace([this] { std::move(hooks).run(); });
      if constexpr (std::is_same_v<T, keel::Unit> && std::is_void_v<std::invoke_result_t<F>>) {
        boundary::begin_short_backtrace(std::move(f));
        return keel::Unit{};
      } else {
        return boundary::begin_short_backtrace(std::move(f));
      }
    });
    their_packet->result.emplace(std::move(r));
    their_packet.reset();
  }
};
}  // namespace detail

// The joinable state of a spawned thread.
template <class T>
class JoinInner {
 public:
  JoinInner(sys::pal::unix::thread::Thread native, Thread thread, shared::Shared<packet::Packet<T>> packet)
      : native_(std::move(native)), thread_(std::move(thread)), packet_(std::move(packet)) {}
  JoinInner(JoinInner&&) noexcept = default;
  JoinInner& operator=(JoinInner&&) noexcept = default;

  // Waits for the thread, then takes its outcome (by then the packet is the joiner's alone).
  // A handle that was moved from (or already joined) panics at the caller: its thread is
  // another handle's to join.
  Result<T> join(keel::panic::Caller loc = HESK_CALLER) && {
    if (HESK_UNLIKELY(!native_.is_joinable()))
      keel::panicking::panic("called `join()` on a thread handle that was moved from or already joined", loc);
    std::move(native_).join();
    packet::Packet<T>* p = packet_.get_mut();
    if (!p) keel::option::unwrap_failed(HESK_CALLER);
    return std::move(p->result).take().unwrap();
  }
  const Thread& thread() const { return thread_; }
  pthread_t as_pthread_t() const { return native_.id(); }
  // True once the thread has let go of the packet (it has finished or is about to).
  bool is_finished() const { return !native_.is_joinable() || packet_.strong_count() == 1; }

 private:
  sys::pal::unix::thread::Thread native_;
  Thread thread_;
  shared::Shared<packet::Packet<T>> packet_;
};

// An owned permission to join a thread; dropping it detaches the thread.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(JoinInner<T>&& inner) : inner_(std::move(inner)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  Result<T> join(keel::panic::Caller loc = HESK_CALLER) && { return std::move(inner_).join(loc); }
  // A named handle is joined through std::move: joining consumes it.
  template <class D = void>
  Result<T> join(keel::panic::Caller = HESK_CALLER) const& {
    static_assert(keel::result::detail::ALWAYS_FALSE<D>,
                  "join() consumes the thread handle: call std::move(handle).join()");
    __builtin_unreachable();
  }
  const Thread& thread() const { return inner_.thread(); }
  pthread_t as_pthread_t() const { return inner_.as_pthread_t(); }
  bool is_finished() const { return inner_.is_finished(); }

 private:
  JoinInner<T> inner_;
};

// The same for a thread spawned in a scope; the scope waits for it if it is not joined.
template <class T>
class ScopedJoinHandle {
 public:
  explicit ScopedJoinHandle(JoinInner<T>&& inner) : inner_(std::move(inner)) {}
  ScopedJoinHandle(ScopedJoinHandle&&) noexcept = default;
  ScopedJoinHandle& operator=(ScopedJoinHandle&&) noexcept = default;
  Result<T> join(keel::panic::Caller loc = HESK_CALLER) && { return std::move(inner_).join(loc); }
  // A named handle is joined through std::move: joining consumes it.
  template <class D = void>
  Result<T> join(keel::panic::Caller = HESK_CALLER) const& {
    static_assert(keel::result::detail::ALWAYS_FALSE<D>,
                  "join() consumes the thread handle: call std::move(handle).join()");
    __builtin_unreachable();
  }
  const Thread& thread() const { return inner_.thread(); }
  pthread_t as_pthread_t() const { return inner_.as_pthread_t(); }
  bool is_finished() const { return inner_.is_finished(); }

 private:
  JoinInner<T> inner_;
};

template <class F>
using SpawnResult = boundary::ReturnOf<F>;

// Thread configuration: name, stack size, and whether to run the spawn hooks.
class Builder {
 public:
  Builder() = default;
  Builder(Builder&&) noexcept = default;

  // The new thread's name (replacing an earlier one); it may not contain NUL bytes.
  Builder name(::alloc::String n) && {
    name_.emplace(std::move(n));
    return std::move(*this);
  }
  Builder name(keel::Str n) && { return std::move(*this).name(::alloc::String::from(n)); }
  // The new thread's stack size in bytes, taking precedence over the default.
  Builder stack_size(usize size) && {
    stack_size_.emplace(size);
    return std::move(*this);
  }
  // Skips the spawn hooks for this thread: none run, and the thread inherits none.
  Builder no_hooks() && {
    no_hooks_ = true;
    return std::move(*this);
  }

  template <class F>
  io::Result<JoinHandle<SpawnResult<F>>> spawn(F&& f) && {
    using T = SpawnResult<F>;
    io::Result<JoinInner<T>> r = std::move(*this).spawn_unchecked_(std::forward<F>(f), keel::None);
    if (r.is_err()) return keel::Err(std::move(r.error()));
    return keel::Ok(JoinHandle<T>(std::move(r.value())));
  }

  // A thread that the scope `s` waits for before it returns.
  template <class F>
  io::Result<ScopedJoinHandle<SpawnResult<F>>> spawn_scoped(const scoped::Scope& s, F&& f) &&;

  template <class F>
  io::Result<JoinInner<SpawnResult<F>>> spawn_unchecked_(F&& f, keel::Option<shared::Shared<scoped::ScopeData>> scope) && {
    using T = SpawnResult<F>;
    using D = std::decay_t<F>;
    usize stack = stack_size_.is_some() ? *stack_size_ : min_stack();

    Thread my_thread = name_.is_some() ? Thread::new_(ThreadId::new_(), name_->as_str())
                                       : Thread::new_unnamed(ThreadId::new_());
    Thread their_thread = my_thread;

    shared::Shared<scoped::ScopeData> scope_data;
    if (scope.is_some()) {
      scope_data = *scope;
      scope_data->increment_num_running_threads();
    }
    shared::Shared<packet::Packet<T>> my_packet = shared::Shared<packet::Packet<T>>::make(std::move(scope));
    shared::Shared<packet::Packet<T>> their_packet = my_packet;

    // The child prints where this thread prints: take the sink to copy it, then put it back.
    keel::Option<io::stdio::LocalStream> output_capture = io::stdio::set_output_capture(keel::None);
    if (output_capture.is_some()) (void)io::stdio::set_output_capture(output_capture->clone());

    spawnhook::ChildSpawnHooks hooks;
    if (!no_hooks_) hooks = spawnhook::run_spawn_hooks(my_thread);

    auto main = boxed_fn::BoxFnOnce<void()>::make(
        detail::ChildMain<D, T>{std::move(their_thread), std::move(their_packet), std::move(output_capture),
                                std::move(hooks), D(std::forward<F>(f))});
    io::Result<sys::pal::unix::thread::Thread> native = sys::pal::unix::thread::Thread::new_(stack, std::move(main));
    if (native.is_err()) {
      // The child's half of everything is gone by now. The thread never ran, so it leaves
      // the scope's count exactly once: here, and not again when my_packet goes.
      if (scope_data) {
        my_packet->scope.reset();
        scope_data->decrement_num_running_threads(false);
      }
      return keel::Err(std::move(native.error()));
    }
    return keel::Ok(JoinInner<T>(std::move(native.value()), std::move(my_thread), std::move(my_packet)));
  }

 private:
  keel::Option<::alloc::String> name_;
  keel::Option<usize> stack_size_;
  bool no_hooks_ = false;
};

// Spawns `f` on a new thread with the default configuration; panics with "failed to spawn
// thread" and the error if the thread cannot be created.
template <class F>
JoinHandle<SpawnResult<F>> spawn(F&& f, const keel::panic::Location& loc = HESK_CALLER) {
  auto r = Builder().spawn(std::forward<F>(f));
  if (HESK_UNLIKELY(r.is_err())) detail::spawn_failed(r.error(), loc);
  return std::move(r.value());
}

namespace scoped {
// A scope's spawning handle, passed to the scope's function.
class Scope {
 public:
  explicit Scope(shared::Shared<ScopeData> data) : data_(std::move(data)) {}
  Scope(const Scope&) = delete;

  template <class F>
  ScopedJoinHandle<SpawnResult<F>> spawn(F&& f, const keel::panic::Location& loc = HESK_CALLER) const {
    auto r = Builder().spawn_scoped(*this, std::forward<F>(f));
    if (HESK_UNLIKELY(r.is_err())) detail::spawn_failed(r.error(), loc);
    return std::move(r.value());
  }
  const shared::Shared<ScopeData>& data() const { return data_; }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return data_->fmt_debug(f); }

 private:
  shared::Shared<ScopeData> data_;
};

// The panic of a scope whose un-joined thread panicked.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_scoped_thread_panicked(const keel::panic::Location& loc);
}  // namespace scoped

template <class F>
io::Result<ScopedJoinHandle<SpawnResult<F>>> Builder::spawn_scoped(const scoped::Scope& s, F&& f) && {
  using T = SpawnResult<F>;
  io::Result<JoinInner<T>> r = std::move(*this).spawn_unchecked_(std::forward<F>(f), s.data());
  if (r.is_err()) return keel::Err(std::move(r.error()));
  return keel::Ok(ScopedJoinHandle<T>(std::move(r.value())));
}

// Runs f(scope) and waits until every thread spawned in the scope has finished. Then a panic
// of f continues; else, if an un-joined scoped thread panicked, panics with "a scoped thread
// panicked"; else returns f's value.
template <class F>
std::invoke_result_t<F, const scoped::Scope&> scope(F&& f, const keel::panic::Location& loc = HESK_CALLER) {
  using R = std::invoke_result_t<F, const scoped::Scope&>;
  shared::Shared<scoped::ScopeData> data = shared::Shared<scoped::ScopeData>::make(current());
  scoped::Scope s(data);
  auto r = panic::catch_unwind([&]() -> R { return std::forward<F>(f)(s); });
  // The acquire load pairs with each thread's release decrement: once the count is 0 every
  // scoped thread's writes are visible here.
  while (__atomic_load_n(&data->num_running_threads, __ATOMIC_ACQUIRE) != 0) park();
  if (r.is_err()) panic::resume_unwind(std::move(r.error()));
  if (__atomic_load_n(&data->a_thread_panicked, __ATOMIC_RELAXED)) scoped::panic_scoped_thread_panicked(loc);
  if constexpr (!std::is_void_v<R>) return std::move(r.value());
}

}  // namespace hesk::thread
