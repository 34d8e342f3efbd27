// The per-thread waiting context of the channels: what a blocked operation registers in a
// waiter list, and how a peer claims and wakes it.
#pragma once

#include <type_traits>
#include <utility>

#include "hesk/sync/mpmc/utils.h"
#include "hesk/sys/thread_local/native.h"
#include "hesk/thread/current.h"
#include "hesk/time.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::mpmc::select {

// The outcome of a wait, in the context's select word: WAITING until one party claims it;
// then ABORTED (the waiter's own deadline), DISCONNECTED, or the token of the operation
// that completed it (any larger value: the address of that operation's token).
using Selected = keel::usize;
inline constexpr Selected WAITING = 0;
inline constexpr Selected ABORTED = 1;
inline constexpr Selected DISCONNECTED = 2;

// An operation's identity: the address of a stack object that lives for the operation.
template <class T>
inline keel::usize operation_hook(T& r) {
  keel::usize v = reinterpret_cast<keel::usize>(&r);
  return v;
}

}  // namespace hesk::sync::mpmc::select

namespace hesk::sync::mpmc::context {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::usize;
using select::Selected;

// One byte with a plain lazy state (0 before first use, 1 after), never destroyed; its
// address is this thread's token, valid even while the thread's handle is being torn down.
struct Dummy {
  keel::u8 state;
  keel::u8 value;
};
HESK_EXPORT extern constinit thread_local Dummy DUMMY;

inline usize current_thread_id() {
  Dummy& d = DUMMY;
  d.state = 1;
  return reinterpret_cast<usize>(&d.value);
}

struct ContextInner {
  Atomic<Selected> select;
  Atomic<void*> packet;
  ::hesk::thread::Thread thread;
  usize thread_id;
};
// Shared counted record: strong and weak counts, then the fields.
struct ContextRecord {
  Atomic<usize> strong;
  Atomic<usize> weak;
  ContextInner inner;
};

class Context {
 public:
  // A fresh context for the calling thread (creating its handle if needed).
  HESK_EXPORT static Context new_();

  Context(const Context& o) : rec_(o.rec_) {
    if (rec_) rec_->strong.fetch_add(1, Ordering::Relaxed);
  }
  Context(Context&& o) noexcept : rec_(std::exchange(o.rec_, nullptr)) {}
  Context& operator=(Context o) noexcept {
    std::swap(rec_, o.rec_);
    return *this;
  }
  ~Context() {
    if (rec_ && rec_->strong.fetch_sub(1, Ordering::AcqRel) == 1) drop_slow(rec_);
  }

  // Runs f(context) with this thread's cached context when it is free, else a new one.
  template <class F>
  static decltype(auto) with(F&& f);

  // Claims the context for `s`; on failure returns the value that won.
  bool try_select(Selected s, Selected* current = nullptr) const {
    Selected expected = select::WAITING;
    if (inner().select.compare_exchange_strong(expected, s, Ordering::AcqRel, Ordering::Acquire))
      return true;
    if (current) *current = expected;
    return false;
  }
  Selected selected() const { return inner().select.load(Ordering::Acquire); }
  void store_packet(void* p) const {
    if (p) inner().packet.store(p, Ordering::Release);
  }
  usize thread_id() const { return inner().thread_id; }
  void unpark() const { inner().thread.unpark(); }

  // Parks until the context is claimed or `deadline` passes (then claims it ABORTED itself,
  // unless a peer won first).
  Selected wait_until(const keel::Option<::hesk::time::Instant>& deadline) const {
    // A peer is often just about to complete the operation: a short spin saves the sleep
    // and the wake-up of a park. No yields: on a busy machine a yield hands the processor
    // to any other thread for a whole time slice, while a parked thread is woken as soon as
    // its peer gets to it.
    utils::Backoff backoff;
    while (!backoff.is_completed()) {
      Selected sel = selected();
      if (sel != select::WAITING) return sel;
      backoff.spin_light();
    }
    for (;;) {
      Selected sel = selected();
      if (sel != select::WAITING) return sel;
      if (deadline.is_some()) {
        ::hesk::time::Instant now = ::hesk::time::Instant::now();
        if (now >= *deadline) {
          Selected won = select::ABORTED;
          return try_select(select::ABORTED, &won) ? select::ABORTED : won;
        }
        ::hesk::thread::park_timeout(deadline->duration_since(now));
      } else {
        ::hesk::thread::park();
      }
    }
  }

  void reset() const {
    inner().select.store(select::WAITING, Ordering::Release);
    inner().packet.store(nullptr, Ordering::Release);
  }

  ContextRecord* as_record() const { return rec_; }

 private:
  explicit Context(ContextRecord* r) : rec_(r) {}
  ContextInner& inner() const { return rec_->inner; }
  HESK_EXPORT HESK_COLD static void drop_slow(ContextRecord* r);
  ContextRecord* rec_;
};

// This thread's cached context (built at first use, dropped at thread exit).
HESK_EXPORT extern constinit thread_local ::hesk::sys::thread_local_::native::lazy::Storage<keel::Option<Context>> CONTEXT;

template <class F>
decltype(auto) Context::with(F&& f) {
  using R = std::invoke_result_t<F&, const Context&>;
  keel::Option<Context>* slot = CONTEXT.get_or_init(nullptr, [] { return keel::Option<Context>(Context::new_()); });
  keel::Option<Context> cached;
  if (slot) cached = slot->take();
  if (cached.is_none()) {
    // Destroyed in this thread, or in use further up the stack.
    Context cx = new_();
    return std::forward<F>(f)(static_cast<const Context&>(cx));
  }
  Context cx = std::move(*cached);
  cx.reset();
  struct PutBack {
    Context& cx;
    ~PutBack() {
      keel::Option<Context>* s = CONTEXT.get_or_init(nullptr, [] { return keel::Option<Context>(); });
      if (s && s->is_none()) *s = std::move(cx);
    }
  } put_back{cx};
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(f)(static_cast<const Context&>(cx));
  } else {
    return std::forward<F>(f)(static_cast<const Context&>(cx));
  }
}

}  // namespace hesk::sync::mpmc::context
