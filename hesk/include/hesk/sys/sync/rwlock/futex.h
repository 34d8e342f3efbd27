// The futex reader-writer lock: a state word and a writer wake-up counter, both zero when free.
#pragma once

#include "hesk/sys/pal/unix/futex.h"

namespace hesk::sys::sync::rwlock::futex {

using keel::sync::atomic::Ordering;

using keel::u32;

// The state word:
//   bits 0..29  count: 0 unlocked, 1..MAX_READERS read locks held, MASK write-locked
//   bit 30      READERS_WAITING: some reader sleeps (or is about to) on `state`
//   bit 31      WRITERS_WAITING: some writer sleeps (or is about to) on `writer_notify`
// The waiting bits are set by would-be sleepers and cleared only by wake_writer_or_readers.
inline constexpr u32 READ_LOCKED = 1;
inline constexpr u32 MASK = (u32{1} << 30) - 1;
inline constexpr u32 WRITE_LOCKED = MASK;
// One below MASK, which means write-locked.
inline constexpr u32 MAX_READERS = MASK - 1;
inline constexpr u32 READERS_WAITING = u32{1} << 30;
inline constexpr u32 WRITERS_WAITING = u32{1} << 31;
// Subtracted from a write-locked state to leave exactly one read lock.
inline constexpr u32 DOWNGRADE = WRITE_LOCKED - READ_LOCKED;

constexpr bool is_unlocked(u32 s) { return (s & MASK) == 0; }
constexpr bool is_write_locked(u32 s) { return (s & MASK) == MASK; }
constexpr bool has_readers_waiting(u32 s) { return (s & READERS_WAITING) != 0; }
constexpr bool has_writers_waiting(u32 s) { return (s & WRITERS_WAITING) != 0; }
// New readers queue behind any sleeper, so that waiting writers are not starved.
constexpr bool is_read_lockable(u32 s) {
  return (s & MASK) < MAX_READERS && !has_readers_waiting(s) && !has_writers_waiting(s);
}
// A reader that has slept may join readers that already hold the lock even while writers
// wait (it was woken because the lock turned read-locked, e.g. by a downgrade).
constexpr bool is_read_lockable_after_wakeup(u32 s) {
  return (s & MASK) < MAX_READERS && !has_readers_waiting(s) && !is_unlocked(s) && !is_write_locked(s);
}
constexpr bool has_reached_max_readers(u32 s) { return (s & MASK) == MAX_READERS; }

class RwLock {
 public:
  constexpr RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  bool try_read() {
    u32 s = state.load(Ordering::Relaxed);
    while (is_read_lockable(s)) {
      if (state.compare_exchange_weak(s, s + READ_LOCKED, Ordering::Acquire, Ordering::Relaxed))
        return true;
    }
    return false;
  }
  void read() {
    u32 s = state.load(Ordering::Relaxed);
    if (!is_read_lockable(s) ||
        !state.compare_exchange_strong(s, s + READ_LOCKED, Ordering::Acquire, Ordering::Relaxed))
      read_contended();
  }
  // The caller holds a read lock.
  void read_unlock() {
    u32 s = state.fetch_sub(READ_LOCKED, Ordering::Release) - READ_LOCKED;
    // Readers only sleep while a writer waits or holds the lock, so the last reader out
    // has at most writers to wake.
    if (is_unlocked(s) && has_writers_waiting(s)) wake_writer_or_readers(s);
  }

  bool try_write() {
    u32 s = state.load(Ordering::Relaxed);
    while (is_unlocked(s)) {
      if (state.compare_exchange_weak(s, s + WRITE_LOCKED, Ordering::Acquire, Ordering::Relaxed))
        return true;
    }
    return false;
  }
  void write() {
    u32 expected = 0;
    if (!state.compare_exchange_strong(expected, WRITE_LOCKED, Ordering::Acquire, Ordering::Relaxed))
      write_contended();
  }
  // The caller holds the write lock.
  void write_unlock() {
    u32 s = state.fetch_sub(WRITE_LOCKED, Ordering::Release) - WRITE_LOCKED;
    if (has_readers_waiting(s) || has_writers_waiting(s)) wake_writer_or_readers(s);
  }
  // Turns the held write lock into one read lock and lets sleeping readers join it.
  HESK_EXPORT void downgrade();

  HESK_EXPORT HESK_COLD void read_contended();
  HESK_EXPORT HESK_COLD void write_contended();
  // Given the unlocked state left by an unlock, wakes one writer or else all readers.
  HESK_EXPORT HESK_COLD void wake_writer_or_readers(u32 s);

  pal::unix::futex::Futex state{0};
  // Wrapping counter that writers sleep on; bumped before every writer wake.
  pal::unix::futex::Futex writer_notify{0};

 private:
  bool wake_writer();
};
static_assert(sizeof(RwLock) == 8);

}  // namespace hesk::sys::sync::rwlock::futex
