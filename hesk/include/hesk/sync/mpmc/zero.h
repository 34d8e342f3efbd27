// The rendezvous flavour: no buffer; a send waits for a receive and hands the message over
// through a packet on the waiting side's stack.
#pragma once

#include <utility>

#include "hesk/sync/mpmc/error.h"
#include "hesk/sync/mpmc/token.h"
#include "hesk/sync/mpmc/waker.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::mpmc::zero {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::usize;
using utils::Backoff;

// The message slot of one waiting operation. `ready` is set by the peer once it has put the
// message in (for a waiting receiver) or taken it out (for a waiting sender).
template <class T>
struct Packet {
  bool on_stack;
  Atomic<bool> ready;
  keel::Option<T> msg;

  static Packet empty_on_stack() { return Packet{true, false, keel::None}; }
  static Packet message_on_stack(T m) { return Packet{true, false, keel::Option<T>(std::move(m))}; }
  // Spins and yields instead of parking: by now the peer has claimed this operation and only has
  // to move one message. The acquire load pairs with the peer's release store, so its work on
  // `msg` is visible once this returns.
  void wait_ready() {
    Backoff backoff;
    while (!ready.load(Ordering::Acquire)) backoff.spin_heavy();
  }

  Packet(bool s, bool r, keel::Option<T>&& m) : on_stack(s), ready(r), msg(std::move(m)) {}
  // The flag is loaded and wrapped afresh. A packet may move only before its address is
  // registered, since a peer writes through that address.
  Packet(Packet&& o) noexcept : on_stack(o.on_stack), ready(o.ready.load()), msg(std::move(o.msg)) {}
};

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;

  // Succeeds only if a receiver is already waiting. On an open channel with none, the result is
  // Full at once and the message goes back to the caller.
  keel::Result<keel::Unit, TrySendError<T>> try_send(T msg) {
    lock_.lock();
    keel::Option<waker::Entry> op = receivers_.try_select();
    if (op.is_some()) {
      // The lock can go before the handover: the claimed receiver stays in wait_ready, keeping its
      // packet alive, until write sets `ready`.
      lock_.unlock();
      Token token;
      token.zero.ptr = reinterpret_cast<usize>(op->packet);
      write(token, msg);
      return keel::Ok();
    }
    bool closed = disconnected_;
    lock_.unlock();
    return keel::Err(TrySendError<T>{closed ? TrySendError<T>::Disconnected : TrySendError<T>::Full, std::move(msg)});
  }

  keel::Result<keel::Unit, SendTimeoutError<T>> send(T msg, const keel::Option<::hesk::time::Instant>& deadline) {
    Token token;
    lock_.lock();
    keel::Option<waker::Entry> op = receivers_.try_select();
    if (op.is_some()) {
      lock_.unlock();
      token.zero.ptr = reinterpret_cast<usize>(op->packet);
      write(token, msg);
      return keel::Ok();
    }
    if (disconnected_) {
      lock_.unlock();
      return keel::Err(SendTimeoutError<T>{SendTimeoutError<T>::Disconnected, std::move(msg)});
    }
    return context::Context::with([&](const context::Context& cx) -> keel::Result<keel::Unit, SendTimeoutError<T>> {
      usize oper = select::operation_hook(token);
      // The packet lives in this frame while the list holds its address, so each way out must
      // first unregister it or wait for `ready`.
      Packet<T> packet = Packet<T>::message_on_stack(std::move(msg));
      // Registered under the same lock as the failed search above. If the lock were dropped in
      // between, a receiver could find no sender, register itself, and both would wait.
      senders_.register_with_packet(oper, &packet, cx);
      // Wakes only observers of the receiving side; waiting receivers are claimed through
      // try_select.
      receivers_.notify();
      lock_.unlock();
      select::Selected sel = cx.wait_until(deadline);
      // Neither outcome comes from a receiver's claim, so the message is still in the packet and
      // can be returned.
      if (sel == select::ABORTED || sel == select::DISCONNECTED) {
        lock_.lock();
        (void)senders_.unregister(oper);
        lock_.unlock();
        auto kind = sel == select::ABORTED ? SendTimeoutError<T>::Timeout : SendTimeoutError<T>::Disconnected;
        return keel::Err(SendTimeoutError<T>{kind, std::move(*packet.msg.take())});
      }
      // A receiver took the message: wait until it is done with the packet.
      packet.wait_ready();
      return keel::Ok();
    });
  }

  keel::Result<T, TryRecvError> try_recv() {
    lock_.lock();
    keel::Option<waker::Entry> op = senders_.try_select();
    if (op.is_some()) {
      lock_.unlock();
      Token token;
      token.zero.ptr = reinterpret_cast<usize>(op->packet);
      return keel::Ok(read(token));
    }
    bool closed = disconnected_;
    lock_.unlock();
    return keel::Err(TryRecvError(closed ? TryRecvError::Disconnected : TryRecvError::Empty));
  }

  keel::Result<T, RecvTimeoutError> recv(const keel::Option<::hesk::time::Instant>& deadline) {
    Token token;
    lock_.lock();
    keel::Option<waker::Entry> op = senders_.try_select();
    if (op.is_some()) {
      lock_.unlock();
      token.zero.ptr = reinterpret_cast<usize>(op->packet);
      return keel::Ok(read(token));
    }
    if (disconnected_) {
      lock_.unlock();
      return keel::Err(RecvTimeoutError(RecvTimeoutError::Disconnected));
    }
    return context::Context::with([&](const context::Context& cx) -> keel::Result<T, RecvTimeoutError> {
      usize oper = select::operation_hook(token);
      Packet<T> packet = Packet<T>::empty_on_stack();
      receivers_.register_with_packet(oper, &packet, cx);
      senders_.notify();
      lock_.unlock();
      select::Selected sel = cx.wait_until(deadline);
      // No sender claimed this operation, so the packet is empty and only its entry has to go
      // before the frame ends.
      if (sel == select::ABORTED || sel == select::DISCONNECTED) {
        lock_.lock();
        (void)receivers_.unregister(oper);
        lock_.unlock();
        return keel::Err(RecvTimeoutError(sel == select::ABORTED ? RecvTimeoutError::Timeout : RecvTimeoutError::Disconnected));
      }
      packet.wait_ready();
      return keel::Ok(std::move(*packet.msg.take()));
    });
  }

  // Serves both sides through one flag. Only the first call wakes the waiters and returns true;
  // they then need this lock to remove their entries.
  bool disconnect() {
    lock_.lock();
    bool first = !disconnected_;
    if (first) {
      disconnected_ = true;
      senders_.disconnect();
      receivers_.disconnect();
    }
    lock_.unlock();
    return first;
  }

  usize len() const { return 0; }
  usize capacity() const { return 0; }
  // With a capacity of 0 the channel is empty and full at the same time.
  bool is_empty() const { return true; }
  bool is_full() const { return true; }

 private:
  // Into a waiting receiver's packet.
  static void write(Token& token, T& msg) {
    Packet<T>* packet = reinterpret_cast<Packet<T>*>(token.zero.ptr);
    packet->msg = keel::Option<T>(std::move(msg));
    // Must come last: once `ready` is seen the receiver may return and its packet is gone.
    packet->ready.store(true, Ordering::Release);
  }
  // Out of a waiting sender's packet; the sender may return as soon as `ready` is seen.
  static T read(Token& token) {
    Packet<T>* packet = reinterpret_cast<Packet<T>*>(token.zero.ptr);
    // Moved to a local first, because the packet may not be touched after the store below.
    T msg = std::move(*packet->msg.take());
    packet->ready.store(true, Ordering::Release);
    return msg;
  }

  ::hesk::sys::sync::mutex::futex::Mutex lock_;
  // Both lists and the flag are guarded by `lock_`, which makes searching one side and registering
  // on the other a single step.
  waker::Waker senders_;
  waker::Waker receivers_;
  bool disconnected_ = false;
};

}  // namespace hesk::sync::mpmc::zero
