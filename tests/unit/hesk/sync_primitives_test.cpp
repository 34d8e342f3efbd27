// The futex primitives: futex waits, the mutex, reader-writer lock, condition variable, gate
// and parker, watched through their words.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hesk/sys/pal/unix/futex.h"
#include "hesk/sys/sync/condvar/futex.h"
#include "hesk/sys/sync/mutex/futex.h"
#include "hesk/sys/sync/once/futex.h"
#include "hesk/sys/sync/rwlock/futex.h"
#include "hesk/sys/sync/thread_parking/futex.h"
#include "unit/hesk/sync_test_util.h"
#include "unit/expect_panic.h"

namespace futex = hesk::sys::pal::unix::futex;
namespace rw = hesk::sys::sync::rwlock::futex;
using hesk::sys::sync::condvar::futex::Condvar;
using hesk::sys::sync::mutex::futex::Mutex;
using hesk::sys::sync::thread_parking::futex::Parker;
using keel::u32;
using keel::time::Duration;
using sync_test::eventually;
using sync_test::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// Every primitive starts as all-zero bytes and works from a zero-initialised static.
Mutex STATIC_MUTEX;
rw::RwLock STATIC_RWLOCK;
Condvar STATIC_CONDVAR;
hesk::sys::sync::once::futex::Once STATIC_ONCE;
Parker STATIC_PARKER;

TEST(SyncFutex, WaitReturnsAtOnceWhenTheWordDiffers) {
  futex::Futex word{5};
  EXPECT_TRUE(futex::futex_wait(&word, 4, keel::None));
  EXPECT_FALSE(futex::futex_wake(&word));  // nobody sleeps
  futex::futex_wake_all(&word);
}

TEST(SyncFutex, TimeoutsExpireAndHugeOnesWaitWithoutLimit) {
  futex::Futex word{0};
  auto t0 = Clock::now();
  EXPECT_FALSE(futex::futex_wait(&word, 0, Duration::from_millis(30)));
  EXPECT_GE(seconds_since(t0), 0.030);
  EXPECT_FALSE(futex::futex_wait(&word, 0, Duration(0, 0)));

  // A deadline past the end of the clock is no deadline: the waiter stays until woken.
  for (Duration huge : {keel::time::MAX, Duration::from_secs(~keel::u64{0} >> 1)}) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      while (word.load() == 0) EXPECT_TRUE(futex::futex_wait(&word, 0, huge));
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    word.store(1);
    futex::futex_wake_all(&word);
    waiter.join();
    EXPECT_TRUE(done.load());
    word.store(0);
  }
}

TEST(SyncFutex, SignalsDoNotExtendTheDeadline) {
  struct sigaction sa = {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  futex::Futex word{0};
  std::atomic<bool> waiting{true};
  pthread_t waiter_thread = pthread_self();
  std::thread pest([&] {
    // Interrupt every 10 ms for up to 3 s; a wait that restarted its timeout on each EINTR
    // would last until the signals stop.
    auto t0 = Clock::now();
    while (waiting.load() && seconds_since(t0) < 3.0) {
      pthread_kill(waiter_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto t0 = Clock::now();
  bool r = futex::futex_wait(&word, 0, Duration::from_millis(200));
  double elapsed = seconds_since(t0);
  waiting = false;
  pest.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(r);
  EXPECT_GE(elapsed, 0.2);
  EXPECT_LT(elapsed, 2.5);
}

TEST(SyncRawMutex, WordTracksHoldersAndSleepers) {
  Mutex m;
  EXPECT_EQ(m.futex.load(), 0u);
  m.lock();
  EXPECT_EQ(m.futex.load(), 1u);  // held, nobody asleep: unlock makes no wake
  EXPECT_FALSE(m.try_lock());
  m.unlock();
  EXPECT_EQ(m.futex.load(), 0u);

  m.lock();
  std::atomic<bool> got{false};
  std::thread t([&] {
    m.lock();
    got = true;
    // Taken through the swap: the word stays CONTENDED though nobody else waits.
    EXPECT_EQ(m.futex.load(), 2u);
    m.unlock();
  });
  ASSERT_TRUE(eventually([&] { return m.futex.load() == 2; }));
  EXPECT_FALSE(got.load());
  m.unlock();
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(m.futex.load(), 0u);

  STATIC_MUTEX.lock();
  STATIC_MUTEX.unlock();
}

TEST(SyncRawRwLock, StateWordThroughReadersAndWriters) {
  rw::RwLock l;
  l.read();
  l.read();
  EXPECT_EQ(l.state.load(), 2u);
  EXPECT_FALSE(l.try_write());
  EXPECT_TRUE(l.try_read());
  l.read_unlock();
  l.read_unlock();
  l.read_unlock();
  EXPECT_EQ(l.state.load(), 0u);
  l.write();
  EXPECT_EQ(l.state.load(), rw::WRITE_LOCKED);
  EXPECT_FALSE(l.try_read());
  EXPECT_FALSE(l.try_write());
  l.downgrade();
  EXPECT_EQ(l.state.load(), 1u);
  EXPECT_TRUE(l.try_read());
  l.read_unlock();
  l.read_unlock();
  EXPECT_EQ(l.state.load(), 0u);
  EXPECT_EQ(l.writer_notify.load(), 0u);

  STATIC_RWLOCK.write();
  STATIC_RWLOCK.write_unlock();
}

TEST(SyncRawRwLock, ReaderCountReachesMaxThenPanics) {
  rw::RwLock l;
  l.state.store(rw::MAX_READERS - 1);
  l.read();  // the last one that fits
  EXPECT_EQ(l.state.load(), 0x3FFFFFFEu);
  EXPECT_FALSE(l.try_read());
  HESK_EXPECT_PANIC(l.read(), "too many active read locks on RwLock");
}

TEST(SyncRawRwLock, UnlockOfALockedStateFailsTheAssertion) {
  rw::RwLock l;
  HESK_EXPECT_PANIC(l.wake_writer_or_readers(1), "assertion failed: is_unlocked\\(state\\)");
}

TEST(SyncRawRwLock, WaitingWriterHoldsOffNewReaders) {
  rw::RwLock l;
  l.read();
  std::atomic<int> writer_state{0}, reader_state{0};
  std::thread writer([&] {
    l.write();
    writer_state = 1;
    // The reader that queued behind us is still asleep.
    EXPECT_EQ(reader_state.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reader_state.load(), 0);
    writer_state = 2;
    l.write_unlock();
  });
  ASSERT_TRUE(eventually([&] { return rw::has_writers_waiting(l.state.load()); }));
  std::thread reader([&] {
    l.read();  // only read-locked, but a writer waits: this one sleeps
    reader_state = writer_state.load() == 2 ? 1 : -1;
    l.read_unlock();
  });
  ASSERT_TRUE(eventually([&] { return rw::has_readers_waiting(l.state.load()); }));
  EXPECT_EQ(writer_state.load(), 0);
  l.read_unlock();  // the last reader wakes the writer, not the reader
  writer.join();
  reader.join();
  EXPECT_EQ(reader_state.load(), 1);
  EXPECT_EQ(l.state.load(), 0u);
}

TEST(SyncRawRwLock, BothBitsButNoSleepingWriterWakesTheReaders) {
  rw::RwLock l;
  l.write();
  std::atomic<bool> got{false};
  std::thread reader([&] {
    l.read();
    got = true;
    l.read_unlock();
  });
  ASSERT_TRUE(eventually([&] { return rw::has_readers_waiting(l.state.load()); }));
  // A writer announced itself but has not gone to sleep yet.
  l.state.fetch_or(rw::WRITERS_WAITING);
  l.write_unlock();
  reader.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(l.state.load(), 0u);
}

TEST(SyncRawRwLock, DowngradeLetsSleepingReadersJoin) {
  rw::RwLock l;
  l.write();
  std::atomic<int> readers{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      l.read();
      readers++;
      ASSERT_TRUE(eventually([&] { return readers.load() == 3; }));
      l.read_unlock();
    });
  ASSERT_TRUE(eventually([&] { return rw::has_readers_waiting(l.state.load()); }));
  l.downgrade();
  // All three join while the downgraded lock is still held.
  ASSERT_TRUE(eventually([&] { return readers.load() == 3; }));
  l.read_unlock();
  for (auto& t : ts) t.join();
  EXPECT_EQ(l.state.load(), 0u);
}

TEST(SyncRawCondvar, WaitReleasesAndRetakesTheMutex) {
  Mutex m;
  Condvar cv;
  bool ready = false;
  std::thread t([&] {
    m.lock();
    ready = true;
    cv.notify_one();
    m.unlock();
  });
  m.lock();
  while (!ready) cv.wait(m);
  EXPECT_NE(m.futex.load(), 0u);
  m.unlock();
  t.join();
  EXPECT_EQ(cv.futex.load(), 1u);  // one notification counted

  m.lock();
  auto t0 = Clock::now();
  EXPECT_FALSE(cv.wait_timeout(m, Duration::from_millis(20)));
  EXPECT_GE(seconds_since(t0), 0.020);
  EXPECT_FALSE(m.try_lock());  // re-locked after the time-out
  m.unlock();

  STATIC_CONDVAR.notify_all();
}

TEST(SyncRawCondvar, NotificationAfterTheCounterWasReadIsNotLost) {
  // The counter read that `wait` makes is stale once a notification comes in: the sleep
  // must not start.
  Condvar cv;
  futex::Futex& counter = cv.futex;
  u32 seen = counter.load();
  cv.notify_one();
  auto t0 = Clock::now();
  EXPECT_TRUE(futex::futex_wait(&counter, seen, Duration::from_secs(5)));
  EXPECT_LT(seconds_since(t0), 2.0);
}

TEST(SyncParker, TokensAreNotLostAndDoNotAccumulate) {
  Parker p;
  p.unpark();
  p.park();  // returns at once
  EXPECT_EQ(p.state.load(), 0u);

  p.unpark();
  p.unpark();
  p.park();
  std::atomic<bool> unparked{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unparked = true;
    p.unpark();
  });
  p.park();  // the second park has no token left and blocks
  EXPECT_TRUE(unparked.load());
  t.join();

  auto t0 = Clock::now();
  p.park_timeout(Duration(0, 0));
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_EQ(p.state.load(), 0u);
  p.park_timeout(Duration::from_millis(10));
  EXPECT_EQ(p.state.load(), 0u);

  STATIC_PARKER.unpark();
  STATIC_PARKER.park();
  EXPECT_FALSE(STATIC_ONCE.is_completed());
}

}  // namespace
