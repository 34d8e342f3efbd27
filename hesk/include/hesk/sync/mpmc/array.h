// The bounded flavour: a ring of `cap` slots, each with a stamp that says whose turn it is.
//
// head and tail pack (lap, index): index = value & (mark_bit - 1), the lap in the bits above
// mark_bit. mark_bit in tail marks the channel disconnected. A slot's stamp is tail + 1 once
// written for that position, and head + one_lap once read, so one compare tells a sender or
// receiver whether the slot is ready for it.
#pragma once

#include <utility>

#include "hesk/sync/mpmc/error.h"
#include "hesk/sync/mpmc/token.h"
#include "hesk/sync/mpmc/waker.h"
#include "keel/construct.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::mpmc::array {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::usize;
using utils::Backoff;

template <class T>
struct Slot {
  Atomic<usize> stamp;
  alignas(T) unsigned char msg[sizeof(T)];
  T* ptr() { return std::launder(reinterpret_cast<T*>(msg)); }
};

template <class T>
class Channel {
 public:
  explicit Channel(usize capacity_slots) : cap(capacity_slots) {
    mark_bit = 1;
    while (mark_bit < cap + 1) mark_bit <<= 1;
    one_lap = mark_bit * 2;
    head.value.store(0, Ordering::Relaxed);
    tail.value.store(0, Ordering::Relaxed);
    buffer = static_cast<Slot<T>*>(__vorn_alloc(sizeof(Slot<T>) * cap, alignof(Slot<T>)));
    if (!buffer) ::alloc::alloc::handle_alloc_error({sizeof(Slot<T>) * cap, alignof(Slot<T>)});
    for (usize i = 0; i < cap; ++i) std::construct_at(&buffer[i].stamp, i);
  }
  Channel(const Channel&) = delete;
  ~Channel() {
    usize hix = head.value.load(Ordering::Relaxed) & (mark_bit - 1);
    usize t = tail.value.load(Ordering::Relaxed);
    usize tix = t & (mark_bit - 1);
    usize len = hix < tix ? tix - hix
                : hix > tix ? cap - hix + tix
                : (t & ~mark_bit) == head.value.load(Ordering::Relaxed) ? 0
                                                                                : cap;
    for (usize i = 0; i < len; ++i) {
      usize index = hix + i < cap ? hix + i : hix + i - cap;
      std::destroy_at(buffer[index].ptr());
    }
    __vorn_dealloc(buffer, sizeof(Slot<T>) * cap, alignof(Slot<T>));
  }

  // Reserves a slot (true), or finds none free (false); a disconnected channel gives true
  // with a null slot. A slot that a peer has reserved and not yet finished with is waited
  // for when `wait_for_peers` (a try_send must not report a full channel that is not);
  // otherwise that also gives false at once, and the blocking send parks until the peer's
  // notify, instead of spinning while the peer may not even be running.
  bool start_send(Token& token, bool wait_for_peers) {
    Backoff backoff;
    usize t = tail.value.load(Ordering::Relaxed);
    for (;;) {
      if (t & mark_bit) {
        token.array.slot = nullptr;
        token.array.stamp = 0;
        return true;
      }
      usize index = t & (mark_bit - 1);
      usize lap = t & ~(one_lap - 1);
      Slot<T>* slot = &buffer[index];
      usize stamp = slot->stamp.load(Ordering::Acquire);
      if (t == stamp) {
        usize new_tail = index + 1 < cap ? t + 1 : lap + one_lap;
        if (tail.value.compare_exchange_weak(t, new_tail, Ordering::SeqCst, Ordering::Relaxed)) {
          token.array.slot = slot;
          token.array.stamp = t + 1;
          return true;
        }
        backoff.spin_light();
        continue;
      }
      if (stamp + one_lap == t + 1) {
        keel::sync::atomic::fence(Ordering::SeqCst);
        usize h = head.value.load(Ordering::Relaxed);
        if (h + one_lap == t) return false;
      }
      // A receiver is still reading the slot, or a sender of the previous lap still writing.
      if (!wait_for_peers) return false;
      backoff.spin_heavy();
      t = tail.value.load(Ordering::Relaxed);
    }
  }

  // Writes into the reserved slot; a null slot hands the message back.
  bool write(Token& token, T& msg) {
    if (!token.array.slot) return false;
    Slot<T>* slot = static_cast<Slot<T>*>(token.array.slot);
    std::construct_at(slot->ptr(), std::move(msg));
    // Sequentially consistent, like the waiter's registration and its look at the stamp: a
    // receiver that registers and then finds this slot still unwritten is seen by notify.
    slot->stamp.store(token.array.stamp, Ordering::SeqCst);
    receivers.notify();
    return true;
  }

  // Reserves a written slot (true), or finds none (false); a disconnected, empty channel
  // gives true with a null slot. `wait_for_peers` as in start_send.
  bool start_recv(Token& token, bool wait_for_peers) {
    Backoff backoff;
    usize h = head.value.load(Ordering::Relaxed);
    for (;;) {
      usize index = h & (mark_bit - 1);
      usize lap = h & ~(one_lap - 1);
      Slot<T>* slot = &buffer[index];
      usize stamp = slot->stamp.load(Ordering::Acquire);
      if (h + 1 == stamp) {
        usize new_head = index + 1 < cap ? h + 1 : lap + one_lap;
        if (head.value.compare_exchange_weak(h, new_head, Ordering::SeqCst, Ordering::Relaxed)) {
          token.array.slot = slot;
          token.array.stamp = h + one_lap;
          return true;
        }
        backoff.spin_light();
        continue;
      }
      if (stamp == h) {
        keel::sync::atomic::fence(Ordering::SeqCst);
        usize t = tail.value.load(Ordering::Relaxed);
        if ((t & ~mark_bit) == h) {
          if (t & mark_bit) {
            token.array.slot = nullptr;
            token.array.stamp = 0;
            return true;
          }
          return false;
        }
      }
      // A sender is still writing the slot, or a receiver of the previous lap still reading.
      if (!wait_for_peers) return false;
      backoff.spin_heavy();
      h = head.value.load(Ordering::Relaxed);
    }
  }

  // Moves the message out of the reserved slot into `out`; false when disconnected.
  bool read(Token& token, keel::Option<T>& out) {
    if (!token.array.slot) return false;
    Slot<T>* slot = static_cast<Slot<T>*>(token.array.slot);
    out = std::move(*slot->ptr());
    std::destroy_at(slot->ptr());
    slot->stamp.store(token.array.stamp, Ordering::SeqCst);
    senders.notify();
    return true;
  }

  keel::Result<keel::Unit, TrySendError<T>> try_send(T msg) {
    Token token;
    if (!start_send(token, true)) return keel::Err(TrySendError<T>{TrySendError<T>::Full, std::move(msg)});
    if (!write(token, msg)) return keel::Err(TrySendError<T>{TrySendError<T>::Disconnected, std::move(msg)});
    return keel::Ok();
  }

  keel::Result<keel::Unit, SendTimeoutError<T>> send(T msg, const keel::Option<::hesk::time::Instant>& deadline) {
    Token token;
    for (;;) {
      Backoff backoff;
      for (;;) {
        if (start_send(token, false)) {
          if (write(token, msg)) return keel::Ok();
          return keel::Err(SendTimeoutError<T>{SendTimeoutError<T>::Disconnected, std::move(msg)});
        }
        if (backoff.is_completed()) break;
        backoff.spin_light();
      }
      if (deadline.is_some() && ::hesk::time::Instant::now() >= *deadline)
        return keel::Err(SendTimeoutError<T>{SendTimeoutError<T>::Timeout, std::move(msg)});
      context::Context::with([&](const context::Context& cx) {
        usize oper = select::operation_hook(token);
        senders.register_(oper, cx);
        // A slot freed (or the channel closed) between the attempt and the registration.
        if (can_send()) (void)cx.try_select(select::ABORTED);
        select::Selected sel = cx.wait_until(deadline);
        if (sel == select::ABORTED || sel == select::DISCONNECTED) senders.unregister(oper);
      });
    }
  }

  keel::Result<T, RecvTimeoutError> recv(const keel::Option<::hesk::time::Instant>& deadline) {
    Token token;
    // Once the channel is closed nobody may notify a waiter any more: a write still under
    // way is then waited for here rather than parked on.
    bool closed = false;
    for (;;) {
      Backoff backoff;
      for (;;) {
        if (start_recv(token, closed)) {
          keel::Option<T> out;
          if (read(token, out)) return keel::Ok(std::move(*out));
          return keel::Err(RecvTimeoutError(RecvTimeoutError::Disconnected));
        }
        if (backoff.is_completed()) break;
        backoff.spin_light();
      }
      if (deadline.is_some() && ::hesk::time::Instant::now() >= *deadline)
        return keel::Err(RecvTimeoutError(RecvTimeoutError::Timeout));
      context::Context::with([&](const context::Context& cx) {
        usize oper = select::operation_hook(token);
        receivers.register_(oper, cx);
        closed = is_disconnected();
        if (closed || can_recv()) (void)cx.try_select(select::ABORTED);
        select::Selected sel = cx.wait_until(deadline);
        if (sel == select::ABORTED || sel == select::DISCONNECTED) receivers.unregister(oper);
      });
    }
  }

  keel::Result<T, TryRecvError> try_recv() {
    Token token;
    if (!start_recv(token, true)) return keel::Err(TryRecvError(TryRecvError::Empty));
    keel::Option<T> out;
    if (!read(token, out)) return keel::Err(TryRecvError(TryRecvError::Disconnected));
    return keel::Ok(std::move(*out));
  }

  usize len() const {
    for (;;) {
      usize t = tail.value.load(Ordering::SeqCst);
      usize h = head.value.load(Ordering::SeqCst);
      if (tail.value.load(Ordering::SeqCst) != t) continue;
      usize hix = h & (mark_bit - 1), tix = t & (mark_bit - 1);
      if (hix < tix) return tix - hix;
      if (hix > tix) return cap - hix + tix;
      return (t & ~mark_bit) == h ? 0 : cap;
    }
  }
  usize capacity() const { return cap; }

  // Marks the channel disconnected and wakes every waiter; true for the call that did it.
  bool disconnect() {
    usize t = tail.value.fetch_or(mark_bit, Ordering::SeqCst);
    if (t & mark_bit) return false;
    senders.disconnect();
    receivers.disconnect();
    return true;
  }
  // Whether start_send would succeed now: the slot at the tail is free, or the channel is
  // closed. A waiter looks after registering; every change that makes this true is followed
  // by a notify of the senders (a read), or comes with the disconnection that wakes them all.
  bool can_send() const {
    usize t = tail.value.load(Ordering::SeqCst);
    if (t & mark_bit) return true;
    return buffer[t & (mark_bit - 1)].stamp.load(Ordering::SeqCst) == t;
  }
  // The same for start_recv, short of the closed channel: the slot at the head is written;
  // every write is followed by a notify of the receivers.
  bool can_recv() const {
    usize h = head.value.load(Ordering::SeqCst);
    return buffer[h & (mark_bit - 1)].stamp.load(Ordering::SeqCst) == h + 1;
  }
  bool is_disconnected() const { return tail.value.load(Ordering::SeqCst) & mark_bit; }
  bool is_empty() const {
    usize h = head.value.load(Ordering::SeqCst);
    usize t = tail.value.load(Ordering::SeqCst);
    return (t & ~mark_bit) == h;
  }
  bool is_full() const {
    usize t = tail.value.load(Ordering::SeqCst);
    usize h = head.value.load(Ordering::SeqCst);
    return h + one_lap == (t & ~mark_bit);
  }

  utils::CachePadded<Atomic<usize>> head;
  utils::CachePadded<Atomic<usize>> tail;
  Slot<T>* buffer;
  usize cap;
  usize one_lap;
  usize mark_bit;
  waker::SyncWaker senders;
  waker::SyncWaker receivers;
};

}  // namespace hesk::sync::mpmc::array
