// The shared record of a channel: sender and receiver counts, and the channel itself, freed
// by whichever side leaves last.
#pragma once

#include <new>
#include <utility>

#include "alloc/alloc.h"
#include "hesk/rt.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::mpmc::counter {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::usize;

template <class C>
struct Counter {
  Atomic<usize> senders{1};
  Atomic<usize> receivers{1};
  Atomic<bool> destroy{false};
  C chan;

  template <class... A>
  explicit Counter(A&&... a) : chan(std::forward<A>(a)...) {}

  template <class... A>
  static Counter* make(A&&... a) {
    Counter* p = ::alloc::alloc::alloc_one<Counter>();
    return ::new (p) Counter(std::forward<A>(a)...);
  }
  static void free(Counter* p) {
    p->~Counter();
    ::alloc::alloc::dealloc_one(p);
  }

  // A count past the largest signed word means references are being leaked in a loop.
  static void check_overflow(usize old) {
    if (HESK_UNLIKELY(old > usize(INTPTR_MAX))) ::hesk::process::abort();
  }
  void acquire_sender() { check_overflow(senders.fetch_add(1, Ordering::Relaxed)); }
  void acquire_receiver() { check_overflow(receivers.fetch_add(1, Ordering::Relaxed)); }

  // The last sender (receiver) disconnects the channel; the second side to finish frees it.
  template <class Disconnect>
  static void release_sender(Counter* c, Disconnect disconnect) {
    if (c->senders.fetch_sub(1, Ordering::AcqRel) == 1) {
      disconnect(c->chan);
      if (c->destroy.exchange(true, Ordering::AcqRel)) free(c);
    }
  }
  template <class Disconnect>
  static void release_receiver(Counter* c, Disconnect disconnect) {
    if (c->receivers.fetch_sub(1, Ordering::AcqRel) == 1) {
      disconnect(c->chan);
      if (c->destroy.exchange(true, Ordering::AcqRel)) free(c);
    }
  }
};

}  // namespace hesk::sync::mpmc::counter
