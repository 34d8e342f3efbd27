// hesk::sync::mpsc: multi-producer single-consumer channels.
//
//   auto [tx, rx] = hesk::sync::mpsc::channel<int>();        // unbounded
//   auto [tx, rx] = hesk::sync::mpsc::sync_channel<int>(4);  // bounded; 0: rendezvous
//
// The last sender gone: receives drain what is left, then fail. The receiver gone: sends
// fail at once and give the message back.
#pragma once

#include "hesk/sync/mpmc/mod.h"

namespace hesk::sync::mpsc {

using keel::usize;

// Narrows the mpmc channel to a single consumer by wrapping its ends. Sender and SyncSender can be
// cloned and forward to an inner mpmc sender, while Receiver can only be moved. Receiver also adds
// iteration: a Cursor holds the current message and pulls the next through Iter, which calls
// recv() or try_recv() and turns any failure into the end of the loop. The two factory functions
// build the mpmc pair and move its ends into the wrappers.
template <class T>
class Receiver;

// The sending side of an unbounded channel; send never blocks.
template <class T>
class Sender {
 public:
  explicit Sender(mpmc::Sender<T> inner) : inner_(std::move(inner)) {}
  // Copying inner_ takes another sender reference, so the channel keeps a live sender until the
  // clones are gone too.
  Sender clone() const { return *this; }
  keel::Result<keel::Unit, SendError<T>> send(T msg, keel::panic::Caller loc = HESK_CALLER) {
    // Passing loc on makes a moved-from sender panic at the user's line instead of this one.
    return inner_.send(std::move(msg), loc);
  }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Sender").finish_non_exhaustive(); }

 private:
  mpmc::Sender<T> inner_;
};

// The sending side of a bounded (or rendezvous) channel; send waits for room.
template <class T>
class SyncSender {
 public:
  explicit SyncSender(mpmc::Sender<T> inner) : inner_(std::move(inner)) {}
  SyncSender clone() const { return *this; }
  keel::Result<keel::Unit, SendError<T>> send(T msg, keel::panic::Caller loc = HESK_CALLER) {
    return inner_.send(std::move(msg), loc);
  }
  keel::Result<keel::Unit, TrySendError<T>> try_send(T msg, keel::panic::Caller loc = HESK_CALLER) {
    return inner_.try_send(std::move(msg), loc);
  }
  keel::Result<keel::Unit, SendTimeoutError<T>> send_timeout(T msg, keel::time::Duration timeout,
                                                             keel::panic::Caller loc = HESK_CALLER) {
    return inner_.send_timeout(std::move(msg), timeout, loc);
  }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("SyncSender").finish_non_exhaustive(); }

 private:
  mpmc::Sender<T> inner_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(mpmc::Receiver<T> inner) : inner_(std::move(inner)) {}
  // Copying the inner receiver would compile and share the channel, so this deletion is what keeps
  // the consumer single.
  Receiver(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;

  keel::Result<T, RecvError> recv(keel::panic::Caller loc = HESK_CALLER) { return inner_.recv(loc); }
  keel::Result<T, TryRecvError> try_recv(keel::panic::Caller loc = HESK_CALLER) { return inner_.try_recv(loc); }
  keel::Result<T, RecvTimeoutError> recv_timeout(keel::time::Duration timeout, keel::panic::Caller loc = HESK_CALLER) {
    return inner_.recv_timeout(timeout, loc);
  }
  keel::Result<T, RecvTimeoutError> recv_deadline(::hesk::time::Instant deadline, keel::panic::Caller loc = HESK_CALLER) {
    // The deadline is wrapped in an Option because the inner call also accepts None for no limit;
    // this signature always sets one.
    return inner_.recv_deadline(keel::Option<::hesk::time::Instant>(deadline), loc);
  }

  // Range-for over the messages: blocking (ends when the senders are gone), or only those
  // already waiting.
  template <bool Blocking>
  class Iter {
   public:
    explicit Iter(Receiver* rx) : rx_(rx) {}
    keel::Option<T> next() {
      if constexpr (Blocking) {
        auto r = rx_->recv();
        if (r.is_ok()) return keel::Option<T>(std::move(r.value()));
      } else {
        auto r = rx_->try_recv();
        if (r.is_ok()) return keel::Option<T>(std::move(r.value()));
      }
      // Any error ends the iteration. For the non-blocking kind that covers both an empty and a
      // disconnected channel, so a later try_iter() may still find messages.
      return keel::None;
    }
    struct Sentinel {};
    struct Cursor {
      Iter* it;
      keel::Option<T> cur;
      T& operator*() { return *cur; }
      Cursor& operator++() {
        // Replaces the stored message, so references obtained from operator* do not carry over to
        // the next step.
        cur = it->next();
        return *this;
      }
      // Ignores the sentinel; the loop ends when no message was fetched.
      bool operator!=(Sentinel) const { return cur.is_some(); }
    };
    // Already takes the first message, and may block for it. With 1 and 2 waiting in a try_iter(),
    // begin() takes 1, the first ++ takes 2, and the next ++ finds nothing and ends the loop. The
    // Cursor points at this Iter, which must outlive it.
    Cursor begin() { return Cursor{this, next()}; }
    Sentinel end() { return {}; }

   private:
    Receiver* rx_;
  };
  Iter<true> iter() { return Iter<true>(this); }
  Iter<false> try_iter() { return Iter<false>(this); }
  // The Iter is kept in the Receiver because the Cursor needs it for the whole loop. It is rebuilt
  // with the current address on each call, so do not move the Receiver while a loop is running.
  auto begin() { return iter_.emplace(this).begin(); }
  auto end() { return typename Iter<true>::Sentinel{}; }

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Receiver").finish_non_exhaustive(); }

 private:
  mpmc::Receiver<T> inner_;
  keel::Option<Iter<true>> iter_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto [tx, rx] = mpmc::channel<T>();
  // Moving hands over the references already counted, so the wrappers start with one sender and
  // one receiver.
  return {Sender<T>(std::move(tx)), Receiver<T>(std::move(rx))};
}

template <class T>
std::pair<SyncSender<T>, Receiver<T>> sync_channel(usize bound) {
  // A bound of 0 gives the rendezvous flavour, where try_send() succeeds only if a receiver is
  // already waiting.
  auto [tx, rx] = mpmc::sync_channel<T>(bound);
  return {SyncSender<T>(std::move(tx)), Receiver<T>(std::move(rx))};
}

}  // namespace hesk::sync::mpsc
