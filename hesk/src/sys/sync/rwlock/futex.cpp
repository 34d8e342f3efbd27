// Slow paths of the futex reader-writer lock. Writers are preferred: once one waits, new
// readers sleep, and an unlock that finds both kinds waiting wakes a writer first.
#include "hesk/sys/sync/rwlock/futex.h"

#include "hesk/src/sys/sync/here.h"
#include "hesk/src/sys/sync/spin.h"
#include "keel/panicking.h"

namespace hesk::sys::sync::rwlock::futex {

using keel::sync::atomic::Ordering;

using pal::unix::futex::futex_wait;
using pal::unix::futex::futex_wake;
using pal::unix::futex::futex_wake_all;

namespace {

// Readers spin only while a writer holds the lock and nobody sleeps.
u32 spin_read(const pal::unix::futex::Futex& state) {
  return detail::spin_until(state, [](u32 s) { return s != WRITE_LOCKED; });
}

u32 spin_write(const pal::unix::futex::Futex& state) {
  return detail::spin_until(state, [](u32 s) { return is_unlocked(s) || has_writers_waiting(s); });
}

}  // namespace

void RwLock::read_contended() {
  bool has_slept = false;
  u32 s = spin_read(state);
  for (;;) {
    if ((has_slept && is_read_lockable_after_wakeup(s)) || is_read_lockable(s)) {
      if (state.compare_exchange_weak(s, s + READ_LOCKED, Ordering::Acquire, Ordering::Relaxed))
        return;
      continue;
    }
    if (has_reached_max_readers(s))
      keel::panicking::panic("too many active read locks on RwLock", HESK_LIB_HERE);
    if (!has_readers_waiting(s)) {
      if (!state.compare_exchange_weak(s, s | READERS_WAITING, Ordering::Relaxed, Ordering::Relaxed))
        continue;
    }
    futex_wait(&state, s | READERS_WAITING, keel::None);
    has_slept = true;
    s = spin_read(state);
  }
}

void RwLock::write_contended() {
  u32 s = spin_write(state);
  // Once this writer has slept it keeps WRITERS_WAITING set when it takes the lock: it
  // cannot know whether other writers still sleep.
  u32 other_writers_waiting = 0;
  for (;;) {
    if (is_unlocked(s)) {
      if (state.compare_exchange_weak(s, s | WRITE_LOCKED | other_writers_waiting, Ordering::Acquire,
                                      Ordering::Relaxed))
        return;
      continue;
    }
    if (!has_writers_waiting(s)) {
      if (!state.compare_exchange_weak(s, s | WRITERS_WAITING, Ordering::Relaxed, Ordering::Relaxed))
        continue;
    }
    other_writers_waiting = WRITERS_WAITING;
    // Reading the counter before the last look at the state means that a wake coming in
    // between changes the counter, and the sleep below returns at once.
    u32 seq = writer_notify.load(Ordering::Acquire);
    s = state.load(Ordering::Relaxed);
    if (is_unlocked(s) || !has_writers_waiting(s)) continue;
    futex_wait(&writer_notify, seq, keel::None);
    s = spin_write(state);
  }
}

bool RwLock::wake_writer() {
  writer_notify.fetch_add(1, Ordering::Release);
  return futex_wake(&writer_notify);
}

void RwLock::wake_writer_or_readers(u32 s) {
  if (!is_unlocked(s)) keel::panicking::panic("assertion failed: is_unlocked(state)", HESK_LIB_HERE);
  if (s == WRITERS_WAITING) {
    if (state.compare_exchange_strong(s, 0, Ordering::Relaxed, Ordering::Relaxed)) {
      wake_writer();
      return;
    }
  }
  if (s == (READERS_WAITING | WRITERS_WAITING)) {
    if (!state.compare_exchange_strong(s, READERS_WAITING, Ordering::Relaxed, Ordering::Relaxed))
      return;  // someone took the lock meanwhile and will do the waking
    if (wake_writer()) return;
    // No writer was asleep yet, so the readers must not be left sleeping.
    s = READERS_WAITING;
  }
  if (s == READERS_WAITING) {
    if (state.compare_exchange_strong(s, 0, Ordering::Relaxed, Ordering::Relaxed))
      futex_wake_all(&state);
  }
}

void RwLock::downgrade() {
  u32 s = state.load(Ordering::Relaxed);
  // READERS_WAITING is cleared so that the woken readers may join the read lock.
  while (!state.compare_exchange_weak(s, (s - DOWNGRADE) & ~READERS_WAITING, Ordering::Release,
                                      Ordering::Relaxed)) {
  }
  if (has_readers_waiting(s)) futex_wake_all(&state);
}

}  // namespace hesk::sys::sync::rwlock::futex
