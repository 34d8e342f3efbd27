// The per-thread parker on a private futex word.
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "hesk/thread/thread.h"

namespace hesk::thread::detail {

namespace {

// Blocks a thread until another leaves it a token in one futex word. Both waits subtract one,
// which turns NOTIFIED into EMPTY and returns at once, or turns EMPTY into PARKED and sleeps.
// unpark swaps in NOTIFIED and makes the wake call only if it found PARKED. Tokens do not add up:
// two unparks before a park let just one park through.
constexpr keel::i64 NANOS_PER_SEC = 1000000000;

// Sleeps while `*word == expected`, until the absolute monotonic `deadline` if given.
// Returns false only when the deadline passed.
bool futex_wait(u32* word, u32 expected, const struct timespec* deadline) {
  for (;;) {
    if (__atomic_load_n(word, __ATOMIC_RELAXED) != expected) return true;
    long r = ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                       FUTEX_BITSET_MATCH_ANY);
    if (r >= 0) return true;
    if (errno == ETIMEDOUT) return false;
    // An error such as EAGAIN, given when the word changed before the sleep began, counts as a
    // wake-up. After EINTR the wait resumes, and as the deadline is absolute, interruptions do not
    // lengthen it.
    if (errno != EINTR) return true;
  }
}

void futex_wake(u32* word) { ::syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1); }

keel::i32 fetch_sub_one(u32* state) { return keel::i32(__atomic_fetch_sub(state, 1, __ATOMIC_ACQUIRE)); }

}  // namespace

void Parker::park() {
  if (fetch_sub_one(&state) == NOTIFIED) return;
  for (;;) {
    futex_wait(&state, u32(PARKED), nullptr);
    u32 expected = u32(NOTIFIED);
    // Only a real token ends the loop. After a spurious wake-up the exchange fails, PARKED stays
    // in place and the thread sleeps again.
    if (__atomic_compare_exchange_n(&state, &expected, u32(EMPTY), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
  }
}

void Parker::park_timeout(u64 secs, u32 nanos) {
  if (fetch_sub_one(&state) == NOTIFIED) return;
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  struct timespec deadline;
  bool bounded = true;
  // An overflowing deadline means an unbounded wait.
  if (secs > u64(INT64_MAX) || __builtin_add_overflow(now.tv_sec, keel::i64(secs), &deadline.tv_sec)) {
    bounded = false;
  } else {
    keel::i64 ns = now.tv_nsec + keel::i64(nanos);
    // With nanos below one second a single carry is enough: 700000000 + 600000000 gives
    // 1300000000, stored as one more second and 300000000.
    if (ns >= NANOS_PER_SEC) {
      ns -= NANOS_PER_SEC;
      if (__builtin_add_overflow(deadline.tv_sec, 1, &deadline.tv_sec)) bounded = false;
    }
    deadline.tv_nsec = ns;
  }
  futex_wait(&state, u32(PARKED), bounded ? &deadline : nullptr);
  // Resets the word however the wait ended, so a token that arrives just after the deadline is
  // used up here and not left for the next park. A spurious wake-up also returns early, as there
  // is no loop.
  __atomic_exchange_n(&state, u32(EMPTY), __ATOMIC_ACQUIRE);
}

void Parker::unpark() {
  // The release order pairs with the acquire in the waits, so what the waker wrote before unpark
  // is visible to the thread that takes the token.
  if (keel::i32(__atomic_exchange_n(&state, u32(NOTIFIED), __ATOMIC_RELEASE)) == PARKED) futex_wake(&state);
}

}  // namespace hesk::thread::detail
