// hesk::sync::mpmc: multi-producer multi-consumer channels over the three flavours.
#pragma once

#include <utility>

#include "hesk/sync/mpmc/array.h"
#include "hesk/sync/mpmc/counter.h"
#include "hesk/sync/mpmc/list.h"
#include "hesk/sync/mpmc/zero.h"
#include "keel/panicking.h"

namespace hesk::sync::mpmc {

using keel::usize;

// Wraps one reference-counted channel, in one of three flavours, behind copyable sender and
// receiver handles. channel() and sync_channel() create the counter and give the same pointer and
// flavour tag to one end of each side. An operation first calls flavor(), which panics on a
// moved-from end, then casts the untyped pointer to the matching counter and forwards to the
// channel inside. Copying an end takes another reference for its side; destroying one gives it
// back, along with the disconnect call that suits the flavour. Calls with a timeout or no time
// limit go through the deadline versions.
enum class Flavor : keel::u8 { Array, List, Zero };

// Declared ahead because Sender names it in its friend declarations.
template <class T>
class Receiver;

namespace detail {

// Selects at compile time which side's references an Endpoint acquires and releases.
enum class Side : keel::u8 { Send, Recv };

// What a sender and a receiver share: the flavour, the channel's counter (null once moved
// from) and the reference counting of their side. Copies share the channel; a moved-from end
// is empty: destroying or assigning it is fine, using it panics.
template <class T, Side S>
class Endpoint {
 protected:
  // Adds no reference: the new end takes over one that the counter already holds for its side.
  Endpoint(Flavor f, void* c) : flavor_(f), counter_(c) {}
  Endpoint(const Endpoint& o) : flavor_(o.flavor_), counter_(o.counter_) { acquire(); }
  // The reference moves with the pointer, so no count changes; the null left behind makes the
  // source's release() do nothing.
  Endpoint(Endpoint&& o) noexcept : flavor_(o.flavor_), counter_(std::exchange(o.counter_, nullptr)) {}
  ~Endpoint() { release(); }
  void swap(Endpoint& o) noexcept {
    // Tag and pointer must travel together, since the tag is the only record of the pointer's real
    // type.
    std::swap(flavor_, o.flavor_);
    std::swap(counter_, o.counter_);
  }

  // Gate for the channel operations: the accessors below cast without a check, so call this first
  // and use only the one that matches the result. The panic reports loc, the user's call site,
  // which is why the public methods pass it down.
  Flavor flavor(const keel::panic::Location& loc) const {
    if (HESK_UNLIKELY(!counter_))
      keel::panicking::panic(S == Side::Send ? keel::Str("use of a moved-from channel sender")
                                             : keel::Str("use of a moved-from channel receiver"),
                             loc);
    return flavor_;
  }
  counter::Counter<array::Channel<T>>* array() const { return static_cast<counter::Counter<array::Channel<T>>*>(counter_); }
  counter::Counter<list::Channel<T>>* list() const { return static_cast<counter::Counter<list::Channel<T>>*>(counter_); }
  counter::Counter<zero::Channel<T>>* zero() const { return static_cast<counter::Counter<zero::Channel<T>>*>(counter_); }

  Flavor flavor_;
  void* counter_;

 private:
  void acquire() {
    // A copy of a moved-from end is simply another empty end.
    if (!counter_) return;
    switch (flavor_) {
      case Flavor::Array: S == Side::Send ? array()->acquire_sender() : array()->acquire_receiver(); break;
      case Flavor::List: S == Side::Send ? list()->acquire_sender() : list()->acquire_receiver(); break;
      case Flavor::Zero: S == Side::Send ? zero()->acquire_sender() : zero()->acquire_receiver(); break;
    }
  }
  // Gives the reference back and hands the counter a callback that disconnects the channel; the
  // callback must match both the flavour and the side.
  void release() {
    if (!counter_) return;
    if constexpr (S == Side::Send) {
      switch (flavor_) {
        case Flavor::Array: counter::Counter<array::Channel<T>>::release_sender(array(), [](auto& c) { c.disconnect(); }); break;
        // The list flavour has a separate disconnect for each side, while the array and zero
        // flavours use one for both.
        case Flavor::List: counter::Counter<list::Channel<T>>::release_sender(list(), [](auto& c) { c.disconnect_senders(); }); break;
        case Flavor::Zero: counter::Counter<zero::Channel<T>>::release_sender(zero(), [](auto& c) { c.disconnect(); }); break;
      }
    } else {
      switch (flavor_) {
        case Flavor::Array: counter::Counter<array::Channel<T>>::release_receiver(array(), [](auto& c) { c.disconnect(); }); break;
        case Flavor::List: counter::Counter<list::Channel<T>>::release_receiver(list(), [](auto& c) { c.disconnect_receivers(); }); break;
        case Flavor::Zero: counter::Counter<zero::Channel<T>>::release_receiver(zero(), [](auto& c) { c.disconnect(); }); break;
      }
    }
    counter_ = nullptr;
  }
};

}  // namespace detail

// The sending side.
template <class T>
class Sender : detail::Endpoint<T, detail::Side::Send> {
  using Base = detail::Endpoint<T, detail::Side::Send>;
  using Base::array;
  using Base::counter_;
  using Base::flavor;
  using Base::list;
  using Base::zero;

 public:
  Sender(const Sender&) = default;
  Sender(Sender&&) noexcept = default;
  // The by-value parameter has already copied or moved the source, so swapping is enough: the old
  // channel's reference leaves with o and is released when o is destroyed. Self-assignment only
  // raises the count and lowers it again.
  Sender& operator=(Sender o) noexcept {
    this->swap(o);
    return *this;
  }

  keel::Result<keel::Unit, TrySendError<T>> try_send(T msg, keel::panic::Caller loc = HESK_CALLER) {
    switch (flavor(loc)) {
      case Flavor::Array: return array()->chan.try_send(std::move(msg));
      case Flavor::List: return list()->chan.try_send(std::move(msg));
      // Flavor::Zero lands here; using default instead of a third case gives every path a return.
      default: return zero()->chan.try_send(std::move(msg));
    }
  }
  keel::Result<keel::Unit, SendError<T>> send(T msg, keel::panic::Caller loc = HESK_CALLER) {
    // Without a deadline there is no timeout to tell apart, so the error kind is dropped and only
    // the unsent message is carried over into SendError.
    auto r = send_deadline(std::move(msg), keel::None, loc);
    if (r.is_ok()) return keel::Ok();
    return keel::Err(SendError<T>{std::move(r.error().value)});
  }
  keel::Result<keel::Unit, SendTimeoutError<T>> send_timeout(T msg, keel::time::Duration timeout,
                                                             keel::panic::Caller loc = HESK_CALLER) {
    keel::Option<::hesk::time::Instant> deadline = ::hesk::time::Instant::now().checked_add(timeout);
    // A deadline past the clock's range waits for ever.
    return send_deadline(std::move(msg), deadline, loc);
  }
  // The other blocking sends end up here. None as the deadline means no time limit, and on failure
  // the message comes back inside the error.
  keel::Result<keel::Unit, SendTimeoutError<T>> send_deadline(T msg, const keel::Option<::hesk::time::Instant>& deadline,
                                                              keel::panic::Caller loc = HESK_CALLER) {
    switch (flavor(loc)) {
      case Flavor::Array: return array()->chan.send(std::move(msg), deadline);
      case Flavor::List: return list()->chan.send(std::move(msg), deadline);
      default: return zero()->chan.send(std::move(msg), deadline);
    }
  }

  // False once this end has been moved from; unlike the operations, it can be called on such an
  // end without a panic.
  bool is_valid() const { return counter_ != nullptr; }
  // Compares counter addresses, which copies of one sender share. Two moved-from senders also
  // compare equal, both being null.
  bool same_channel(const Sender& o) const { return counter_ == o.counter_; }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Sender").finish_non_exhaustive(); }

 private:
  template <class U>
  friend class Receiver;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> sync_channel(usize cap);

  Sender(Flavor f, void* c) : Base(f, c) {}
};

// The receiving side, built like Sender but counted as a receiver. Copies take messages from the
// same channel, so a message goes to one of them and is not repeated for the others.
template <class T>
class Receiver : detail::Endpoint<T, detail::Side::Recv> {
  using Base = detail::Endpoint<T, detail::Side::Recv>;
  using Base::array;
  using Base::counter_;
  using Base::flavor;
  using Base::list;
  using Base::zero;

 public:
  Receiver(const Receiver&) = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver o) noexcept {
    this->swap(o);
    return *this;
  }

  keel::Result<T, TryRecvError> try_recv(keel::panic::Caller loc = HESK_CALLER) {
    switch (flavor(loc)) {
      case Flavor::Array: return array()->chan.try_recv();
      case Flavor::List: return list()->chan.try_recv();
      default: return zero()->chan.try_recv();
    }
  }
  keel::Result<T, RecvError> recv(keel::panic::Caller loc = HESK_CALLER) {
    // With no deadline, the failure kind says nothing more to the caller, so it is folded into the
    // plain RecvError.
    auto r = recv_deadline(keel::None, loc);
    if (r.is_ok()) return keel::Ok(std::move(r.value()));
    return keel::Err(RecvError{});
  }
  keel::Result<T, RecvTimeoutError> recv_timeout(keel::time::Duration timeout, keel::panic::Caller loc = HESK_CALLER) {
    // The time limit is fixed once, here, so wake-ups during the wait do not extend it. If the sum
    // overflows, checked_add gives None and the wait has no limit.
    return recv_deadline(::hesk::time::Instant::now().checked_add(timeout), loc);
  }
  keel::Result<T, RecvTimeoutError> recv_deadline(const keel::Option<::hesk::time::Instant>& deadline,
                                                  keel::panic::Caller loc = HESK_CALLER) {
    switch (flavor(loc)) {
      case Flavor::Array: return array()->chan.recv(deadline);
      case Flavor::List: return list()->chan.recv(deadline);
      default: return zero()->chan.recv(deadline);
    }
  }

  bool is_valid() const { return counter_ != nullptr; }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Receiver").finish_non_exhaustive(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> sync_channel(usize cap);

  Receiver(Flavor f, void* c) : Base(f, c) {}
};

// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  void* c = counter::Counter<list::Channel<T>>::make();
  // Both ends store the same pointer without acquiring, so they rely on make() having counted one
  // sender and one receiver.
  return {Sender<T>(Flavor::List, c), Receiver<T>(Flavor::List, c)};
}

// A channel of `cap` slots; 0 makes every send wait for its receive.
template <class T>
std::pair<Sender<T>, Receiver<T>> sync_channel(usize cap) {
  // The array flavour is only built with at least one slot: a cap of 4 gives it four, while 0
  // selects the rendezvous flavour.
  if (cap == 0) {
    void* c = counter::Counter<zero::Channel<T>>::make();
    return {Sender<T>(Flavor::Zero, c), Receiver<T>(Flavor::Zero, c)};
  }
  void* c = counter::Counter<array::Channel<T>>::make(cap);
  return {Sender<T>(Flavor::Array, c), Receiver<T>(Flavor::Array, c)};
}

}  // namespace hesk::sync::mpmc
