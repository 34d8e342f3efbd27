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
  // A new scope's record, owned by the calling thread.
  HESK_EXPORT static shared::Shared<ScopeData> new_();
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
// How a packet's value is destroyed and where it lies: one table per value type.
struct ValueOps {
  void (*drop)(void* value);  // null when the value needs no destructor
  usize size;                 // of the whole packet
  usize align;
  usize value_offset;
};

// What a thread's outcome packet holds.
enum class State : keel::u8 { EMPTY, VALUE, PANIC };

// The packet a thread and its join handle share; the value's storage follows the header at
// ops->value_offset. Written by the child before it lets go of its reference; read by the
// joiner after the OS join, which orders the two. The last reference drops the outcome (a
// panic there aborts: it cannot be reported to anyone), then tells the scope, if any, that
// the thread is done.
struct RawPacket {
  usize strong;
  const ValueOps* ops;
  keel::Option<shared::Shared<scoped::ScopeData>> scope;
  State state;
  keel::any::RawBoxAny payload;  // the panic's payload when state is PANIC

  void* value() { return reinterpret_cast<char*>(this) + ops->value_offset; }
  HESK_EXPORT static void release(RawPacket* p);
};

template <class T>
struct Slot {
  static void drop(void* v) { static_cast<T*>(v)->~T(); }
  static constexpr usize ALIGN = alignof(T) > alignof(RawPacket) ? alignof(T) : alignof(RawPacket);
  static constexpr usize OFFSET = (sizeof(RawPacket) + alignof(T) - 1) / alignof(T) * alignof(T);
  static constexpr ValueOps OPS{std::is_trivially_destructible_v<T> ? nullptr : &drop, OFFSET + sizeof(T), ALIGN,
                                OFFSET};
};
}  // namespace packet

namespace detail {
// The panic of the convenience spawns: "failed to spawn thread: " and the error's Debug form.
[[noreturn]] HESK_EXPORT HESK_COLD void spawn_failed(const io::Error& e, const keel::panic::Location& loc);

// The new thread's part of a spawn, apart from its main function.
struct ChildStart {
  Thread their_thread;
  packet::RawPacket* their_packet;
  keel::Option<io::stdio::LocalStream> output_capture;
  spawnhook::ChildSpawnHooks hooks;

  ChildStart(Thread t, packet::RawPacket* p, keel::Option<io::stdio::LocalStream> c, spawnhook::ChildSpawnHooks h)
      : their_thread(std::move(t)), their_packet(p), output_capture(std::move(c)), hooks(std::move(h)) {}
  HESK_EXPORT ChildStart(ChildStart&& o) noexcept;
  ChildStart(const ChildStart&) = delete;
  HESK_EXPORT ~ChildStart();

  // Runs in the new thread: becomes the current thread, takes its name, runs the hooks'
  // callables and then body({closure, value slot}) inside one boundary, and leaves the outcome
  // in the packet. `body` is called through the short-backtrace start marker.
  HESK_EXPORT void run(keel::i32 (*body)(const void*), void* closure);
};

// What a main function's body receives: the closure and the storage for its value.
struct BodyArgs {
  void* closure;
  void* value;
};

// The per-closure part of a spawn: its main function, the closure and its value.
template <class F, class T>
struct ChildMain {
  ChildStart start;
  F f;

  template <class G>
  ChildMain(ChildStart&& s, G&& g) : start(std::move(s)), f(std::forward<G>(g)) {}
  void operator()() { start.run(&__vorn_begin_short_backtrace_call, &f); }

  // The name carries the short-backtrace begin marker, so that a short backtrace ends at the
  // closure, without this frame below it.
  static keel::i32 __vorn_begin_short_backtrace_call(const void* data) {
    const BodyArgs* a = static_cast<const BodyArgs*>(data);
    F& g = *static_cast<F*>(a->closure);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      static_cast<F&&>(g)();
      ::new (a->value) T();
    } else {
      ::new (a->value) T(static_cast<F&&>(g)());
    }
    return 0;
  }

  // Moves the closure at `src` with `start` into a new boxed main function.
  template <class G>
  static boxed_fn::BoxFnOnce<void()> make(ChildStart&& start, void* src) {
    void* p = __vorn_alloc(sizeof(ChildMain), alignof(ChildMain));
    if (!p) ::alloc::alloc::handle_alloc_error({sizeof(ChildMain), alignof(ChildMain)});
    struct Free {
      void* p;
      ~Free() {
        if (p) __vorn_dealloc(p, sizeof(ChildMain), alignof(ChildMain));
      }
    } guard{p};
    ::new (p) ChildMain(std::move(start), static_cast<G&&>(*static_cast<std::remove_reference_t<G>*>(src)));
    guard.p = nullptr;
    return boxed_fn::BoxFnOnce<void()>::from_raw(p, &boxed_fn::detail::Ops<ChildMain, void>::ONCE);
  }
};

// Makes the boxed main function from the child's start and the closure.
using MakeMain = boxed_fn::BoxFnOnce<void()> (*)(ChildStart&& start, void* closure);
}  // namespace detail

// The joinable state of a spawned thread, whatever its value type.
class RawJoinInner {
 public:
  RawJoinInner(sys::pal::unix::thread::Thread native, Thread thread, packet::RawPacket* packet)
      : native_(std::move(native)), thread_(std::move(thread)), packet_(packet) {}
  RawJoinInner(RawJoinInner&& o) noexcept
      : native_(std::move(o.native_)), thread_(std::move(o.thread_)), packet_(o.packet_) {
    o.packet_ = nullptr;
  }
  RawJoinInner& operator=(RawJoinInner&& o) noexcept {
    std::swap(native_, o.native_);
    std::swap(thread_, o.thread_);
    std::swap(packet_, o.packet_);
    return *this;
  }
  ~RawJoinInner() {
    if (packet_) packet::RawPacket::release(packet_);
  }

  // Waits for the thread and takes its outcome: the payload of its panic, or a null payload
  // when the value in packet()->value() is now the caller's to move out and destroy. A handle
  // that was moved from (or already joined) panics at the caller: its thread is another
  // handle's to join.
  HESK_EXPORT keel::any::RawBoxAny join(const keel::panic::Location& loc);
  packet::RawPacket* packet() const { return packet_; }
  const Thread& thread() const { return thread_; }
  pthread_t as_pthread_t() const { return native_.id(); }
  // True once the thread has let go of the packet (it has finished or is about to).
  bool is_finished() const { return !native_.is_joinable() || __atomic_load_n(&packet_->strong, __ATOMIC_ACQUIRE) == 1; }

 private:
  sys::pal::unix::thread::Thread native_;
  Thread thread_;
  packet::RawPacket* packet_;
};

// The joinable state of a spawned thread.
template <class T>
class JoinInner {
 public:
  explicit JoinInner(RawJoinInner&& raw) : raw_(std::move(raw)) {}
  JoinInner(JoinInner&&) noexcept = default;
  JoinInner& operator=(JoinInner&&) noexcept = default;

  Result<T> join(keel::panic::Caller loc = HESK_CALLER) && {
    keel::any::RawBoxAny payload = raw_.join(loc);
    if (payload.data) return keel::Err(Payload(payload));
    T* v = static_cast<T*>(raw_.packet()->value());
    struct Destroy {
      T* v;
      ~Destroy() { v->~T(); }
    } destroy{v};
    return keel::Ok(std::move(*v));
  }
  const Thread& thread() const { return raw_.thread(); }
  pthread_t as_pthread_t() const { return raw_.as_pthread_t(); }
  bool is_finished() const { return raw_.is_finished(); }

 private:
  RawJoinInner raw_;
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
    io::Result<RawJoinInner> r = std::move(*this).spawn_raw(&packet::Slot<T>::OPS, make_main<F>(), erase(f), keel::None);
    if (r.is_err()) return keel::Err(std::move(r.error()));
    return keel::Ok(JoinHandle<T>(JoinInner<T>(std::move(r.value()))));
  }

  // A thread that the scope `s` waits for before it returns.
  template <class F>
  io::Result<ScopedJoinHandle<SpawnResult<F>>> spawn_scoped(const scoped::Scope& s, F&& f) &&;

  // The closure's part of a spawn, in the form the untyped spawns take.
  template <class F>
  static detail::MakeMain make_main() {
    return &detail::ChildMain<std::decay_t<F>, SpawnResult<F>>::template make<F>;
  }
  template <class F>
  static void* erase(F& f) {
    return const_cast<void*>(static_cast<const void*>(&f));
  }

  // Starts a thread whose packet holds a value as `ops` describes; `make` moves the closure at
  // `closure` into the thread's main function (not called when the spawn fails before that).
  // A thread in a scope counts as running in it from here until its packet is dropped.
  HESK_EXPORT io::Result<RawJoinInner> spawn_raw(const packet::ValueOps* ops, detail::MakeMain make, void* closure,
                                                 keel::Option<shared::Shared<scoped::ScopeData>> scope) &&;
  // The same with the default configuration, panicking with "failed to spawn thread" and the
  // error at `loc`.
  HESK_EXPORT static RawJoinInner spawn_default(const packet::ValueOps* ops, detail::MakeMain make, void* closure,
                                                keel::Option<shared::Shared<scoped::ScopeData>> scope,
                                                const keel::panic::Location& loc);

 private:
  keel::Option<::alloc::String> name_;
  keel::Option<usize> stack_size_;
  bool no_hooks_ = false;
};

// Spawns `f` on a new thread with the default configuration; panics with "failed to spawn
// thread" and the error if the thread cannot be created.
template <class F>
JoinHandle<SpawnResult<F>> spawn(F&& f, const keel::panic::Location& loc = HESK_CALLER) {
  using T = SpawnResult<F>;
  return JoinHandle<T>(
      JoinInner<T>(Builder::spawn_default(&packet::Slot<T>::OPS, Builder::make_main<F>(), Builder::erase(f), keel::None, loc)));
}

namespace scoped {
// A scope's spawning handle, passed to the scope's function.
class Scope {
 public:
  explicit Scope(shared::Shared<ScopeData> data) : data_(std::move(data)) {}
  Scope(const Scope&) = delete;

  template <class F>
  ScopedJoinHandle<SpawnResult<F>> spawn(F&& f, const keel::panic::Location& loc = HESK_CALLER) const {
    using T = SpawnResult<F>;
    return ScopedJoinHandle<T>(
        JoinInner<T>(Builder::spawn_default(&packet::Slot<T>::OPS, Builder::make_main<F>(), Builder::erase(f), data_, loc)));
  }
  const shared::Shared<ScopeData>& data() const { return data_; }
  // Waits until every thread spawned in the scope has finished. Then continues the scope
  // function's panic, if `panicked` holds its payload; else panics at `loc` if an un-joined
  // scoped thread panicked.
  HESK_EXPORT void finish(Payload* panicked, const keel::panic::Location& loc) const;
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
  io::Result<RawJoinInner> r = std::move(*this).spawn_raw(&packet::Slot<T>::OPS, make_main<F>(), erase(f), s.data());
  if (r.is_err()) return keel::Err(std::move(r.error()));
  return keel::Ok(ScopedJoinHandle<T>(JoinInner<T>(std::move(r.value()))));
}

// Runs f(scope) and waits until every thread spawned in the scope has finished. Then a panic
// of f continues; else, if an un-joined scoped thread panicked, panics with "a scoped thread
// panicked"; else returns f's value.
template <class F>
std::invoke_result_t<F, const scoped::Scope&> scope(F&& f, const keel::panic::Location& loc = HESK_CALLER) {
  using R = std::invoke_result_t<F, const scoped::Scope&>;
  scoped::Scope s(scoped::ScopeData::new_());
  auto r = panic::catch_unwind([&]() -> R { return std::forward<F>(f)(s); });
  s.finish(r.is_err() ? &r.error() : nullptr, loc);
  if constexpr (!std::is_void_v<R>) return std::move(r.value());
}

}  // namespace hesk::thread
