// Waiter lists: the contexts of blocked operations, claimed one at a time or all at once.
#pragma once

#include "alloc/vec.h"
#include "hesk/sync/mpmc/context.h"
#include "hesk/sys/sync/mutex/futex.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::mpmc::waker {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using context::Context;
using keel::usize;

struct Entry {
  usize oper;    // the operation token
  void* packet;  // the zero flavour's message slot, or null
  Context cx;
};

// A list used under its owner's lock.
class Waker {
 public:
  void register_(usize oper, const Context& cx) { register_with_packet(oper, nullptr, cx); }
  void register_with_packet(usize oper, void* packet, const Context& cx) { selectors.push(Entry{oper, packet, cx}); }

  keel::Option<Entry> unregister(usize oper) {
    for (usize i = 0; i < selectors.len(); ++i) {
      if (selectors[i].oper == oper) return remove_at(i);
    }
    return keel::None;
  }

  // Claims the first waiter of another thread with its own operation token, hands it its
  // packet, wakes it and removes it.
  keel::Option<Entry> try_select() {
    usize me = context::current_thread_id();
    for (usize i = 0; i < selectors.len(); ++i) {
      Entry& e = selectors[i];
      if (e.cx.thread_id() == me) continue;
      if (e.cx.try_select(e.oper)) {
        e.cx.store_packet(e.packet);
        e.cx.unpark();
        return remove_at(i);
      }
    }
    return keel::None;
  }

  // Observers watch for readiness without taking part (selection over several channels);
  // they are woken on every change.
  void notify() {
    for (usize i = 0; i < observers.len(); ++i) {
      if (observers[i].cx.try_select(observers[i].oper)) observers[i].cx.unpark();
    }
    observers.clear();
  }

  // Claims every waiter with DISCONNECTED; they remove themselves.
  void disconnect() {
    for (usize i = 0; i < selectors.len(); ++i) {
      if (selectors[i].cx.try_select(select::DISCONNECTED)) selectors[i].cx.unpark();
    }
    notify();
  }

  bool is_empty() const { return selectors.len() == 0 && observers.len() == 0; }

  ::alloc::Vec<Entry> selectors;
  ::alloc::Vec<Entry> observers;

 private:
  Entry remove_at(usize i) {
    Entry e = std::move(selectors[i]);
    usize last = selectors.len() - 1;
    if (i != last) selectors[i] = std::move(selectors[last]);
    (void)selectors.pop();
    return e;
  }
};

// A Waker shared between threads: a lock, and an emptiness flag that keeps notify off the
// lock while nobody waits.
class SyncWaker {
 public:
  void register_(usize oper, const Context& cx) {
    inner_.lock();
    waker_.register_(oper, cx);
    update_empty();
    inner_.unlock();
  }
  void unregister(usize oper) {
    inner_.lock();
    keel::Option<Entry> e = waker_.unregister(oper);
    update_empty();
    inner_.unlock();
  }
  void notify() {
    if (is_empty_.load(Ordering::SeqCst)) return;
    inner_.lock();
    if (!is_empty_.load(Ordering::SeqCst)) {
      keel::Option<Entry> e = waker_.try_select();
      waker_.notify();
      update_empty();
    }
    inner_.unlock();
  }
  void disconnect() {
    inner_.lock();
    waker_.disconnect();
    update_empty();
    inner_.unlock();
  }

 private:
  void update_empty() { is_empty_.store(waker_.is_empty(), Ordering::SeqCst); }
  ::hesk::sys::sync::mutex::futex::Mutex inner_;
  Waker waker_;
  Atomic<bool> is_empty_{true};
};

}  // namespace hesk::sync::mpmc::waker
