// The typed synchronisation layer: lock wrappers and their errors, the public condition
// variable, the one-time gate and cells, the barrier, the re-entrant lock, and their texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hesk/sync/barrier.h"
#include "hesk/sync/condvar.h"
#include "hesk/sync/lazy_lock.h"
#include "hesk/sync/mutex.h"
#include "hesk/sync/once.h"
#include "hesk/sync/once_lock.h"
#include "hesk/sync/reentrant_lock.h"
#include "hesk/sync/rwlock.h"
#include "unit/hesk/sync_test_util.h"
#include "keel/panicking.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

namespace hesk::sync::reentrant_lock {
// Checks the typed locks, gates and cells one behaviour at a time: what a call returns, which
// error it carries, what a panic leaves behind and how the types print. Where another thread must
// first reach a certain point, the test polls for it with eventually before it goes on. Panics are
// caught by capture_panic or HESK_EXPECT_PANIC, so the same lock can be examined afterwards. The
// accessor here hands out lock_count_ by reference, which lets the overflow test set the count
// near its limit instead of locking billions of times.
struct ReentrantLockTestAccess {
  template <class T>
  static u32& count(ReentrantLock<T>& l) {
    return l.lock_count_;
  }
};
}  // namespace hesk::sync::reentrant_lock

namespace {

using namespace hesk::sync;
using keel::time::Duration;
using sync_test::eventually;
using hesk_test::debug;
using hesk_test::debug_alt;
using hesk_test::display;
using sync_test::seconds_since;
using Clock = std::chrono::steady_clock;

// Every wrapper is constant-initialised, so it can live in a static used before start-up.
constinit Mutex<int> STATIC_MUTEX;
constinit RwLock<int> STATIC_RWLOCK(3);
constinit Condvar STATIC_CONDVAR;
constinit Once STATIC_ONCE;
constinit OnceLock<int> STATIC_CELL;
constinit LazyLock<int> STATIC_LAZY([] { return 4; });
constinit Barrier STATIC_BARRIER(1);
constinit ReentrantLock<int> STATIC_REENTRANT;

TEST(SyncStatics, UsableWithoutConstruction) {
  EXPECT_EQ(*STATIC_MUTEX.lock().value(), 0);
  EXPECT_EQ(*STATIC_RWLOCK.read().value(), 3);
  STATIC_CONDVAR.notify_all();
  STATIC_ONCE.call_once([] {});
  EXPECT_EQ(STATIC_CELL.get_or_init([] { return 5; }), 5);
  EXPECT_EQ(*STATIC_LAZY, 4);
  // A barrier for one is full at its first arrival, so this lone caller does not block and is the
  // leader.
  EXPECT_TRUE(STATIC_BARRIER.wait().is_leader());
  EXPECT_EQ(*STATIC_REENTRANT.lock(), 0);
}

TEST(SyncMutex, LockTryLockAndPoisonFlag) {
  Mutex<int> m(5);
  {
    auto r = m.lock();
    ASSERT_TRUE(r.is_ok());
    // The guard moves out of the result, so g now decides how long the mutex stays held.
    MutexGuard<int> g = std::move(r.value());
    *g += 1;
    auto t = m.try_lock();
    ASSERT_TRUE(t.is_err());
    // A mutex that is merely held reports would-block, which callers can tell apart from poisoned.
    EXPECT_TRUE(t.error().is_would_block());
  }
  auto t = m.try_lock();
  ASSERT_TRUE(t.is_ok());
  EXPECT_EQ(*t.value(), 6);
  EXPECT_FALSE(m.is_poisoned());
  // Clearing a flag that is not set leaves the data alone: the value is still 5 + 1 = 6.
  m.clear_poison();
  EXPECT_EQ(m.get_mut(), 6);
}

TEST(SyncRwLock, ReadersShareWritersExclude) {
  RwLock<std::string> l(std::string("a"));
  {
    auto r1 = l.read();
    auto r2 = l.try_read();
    ASSERT_TRUE(r1.is_ok() && r2.is_ok());
    EXPECT_EQ(*r1.value(), "a");
    auto w = l.try_write();
    ASSERT_TRUE(w.is_err());
    EXPECT_TRUE(w.error().is_would_block());
  }
  {
    auto w = l.write();
    ASSERT_TRUE(w.is_ok());
    *w.value() += "b";
    EXPECT_TRUE(l.try_read().is_err());
    // The write guard is given up for a read guard on the same lock. Afterwards other readers get
    // in, while writers stay out.
    RwLockReadGuard<std::string> r = RwLockWriteGuard<std::string>::downgrade(std::move(w.value()));
    EXPECT_EQ(*r, "ab");
    EXPECT_TRUE(l.try_read().is_ok());
    // The guard from the try_read above died with its statement, so r alone keeps the writer out.
    EXPECT_TRUE(l.try_write().is_err());
  }
  EXPECT_TRUE(l.try_write().is_ok());
}

TEST(SyncCondvar, WaitWhileAndTimeouts) {
  Mutex<int> m(0);
  Condvar cv;
  std::thread t([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      *m.lock().value() += 1;
      // The guard used for the increment was a temporary and is already gone, so a woken waiter
      // can take the mutex at once.
      cv.notify_all();
    }
  });
  // The wait goes on while the predicate is true: wakeups that find 1 or 2 put this thread back to
  // sleep, and 3 ends it.
  auto r = cv.wait_while(std::move(m.lock().value()), [](int& v) { return v < 3; });
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(*r.value(), 3);
  {
    // Satisfied in time: not timed out.
    auto tr = cv.wait_timeout_while(std::move(r.value()), Duration::from_secs(5), [](int& v) { return v < 3; });
    ASSERT_TRUE(tr.is_ok());
    EXPECT_FALSE(tr.value().second.timed_out());
  }
  t.join();

  auto t0 = Clock::now();
  // The block above had to end first: its result owned the guard, and locking m again while
  // holding it would deadlock. The predicate stays true, so the time limit is what ends this wait.
  auto tr = cv.wait_timeout_while(std::move(m.lock().value()), Duration::from_millis(30), [](int&) { return true; });
  ASSERT_TRUE(tr.is_ok());
  EXPECT_TRUE(tr.value().second.timed_out());
  EXPECT_GE(seconds_since(t0), 0.030);
  auto single = cv.wait_timeout(std::move(tr.value().first), Duration::from_millis(10));
  ASSERT_TRUE(single.is_ok());
  EXPECT_TRUE(single.value().second.timed_out());
  EXPECT_EQ(*single.value().first, 3);  // the guard is back, the mutex held
  EXPECT_TRUE(m.try_lock().is_err());
}

TEST(SyncOnce, RunsOnceThenNeverAgain) {
  Once once;
  int runs = 0;
  once.call_once([&] { ++runs; });
  once.call_once([&] { ++runs; });
  // Force gets past a poisoned gate, not a completed one, so runs stays at 1.
  once.call_once_force([&](OnceState&) { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(once.is_completed());
  // On a completed gate both waits return at once; otherwise this single thread would hang here.
  once.wait();
  once.wait_force();
}

TEST(SyncOnce, PoisonWithoutPanicAndRecovery) {
  Once once;
  once.call_once_force([](OnceState& s) {
    EXPECT_FALSE(s.is_poisoned());
    // The closure returns normally, yet the gate ends up poisoned instead of completed.
    s.poison();
  });
  EXPECT_FALSE(once.is_completed());
  EXPECT_EQ(once.inner().state_and_queued.load(), hesk::sys::sync::once::futex::POISONED);
  // The panic is reported at the caller's position, in this file.
  HESK_EXPECT_PANIC(once.call_once([] {}), "sync_test.cpp.*Once instance has previously been poisoned");
  // Unlike call_once, wait reports its panic at a position inside the library source.
  HESK_EXPECT_PANIC(once.wait(), "hesk/src/sync/once.cpp.*Once instance has previously been poisoned");
  bool saw_poison = false;
  // The forced run is told about the earlier poisoning through its state, and its normal return
  // completes the gate.
  once.call_once_force([&](OnceState& s) { saw_poison = s.is_poisoned(); });
  EXPECT_TRUE(saw_poison);
  EXPECT_TRUE(once.is_completed());
}

TEST(SyncOnce, WaitBlocksUntilAnotherThreadCompletes) {
  Once once;
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    once.wait();
    waited = true;
  });
  // wait() on an untouched gate sleeps: it sets QUEUED without claiming the gate.
  ASSERT_TRUE(eventually([&] { return once.inner().state_and_queued.load() == hesk::sys::sync::once::futex::QUEUED; }));
  EXPECT_FALSE(waited.load());
  // The gate carries the queued mark but nobody has claimed it, so this call must still run its
  // closure and then wake the sleeper, or the join below hangs.
  once.call_once([] {});
  waiter.join();
  EXPECT_TRUE(waited.load());
}

TEST(SyncOnceLock, InitialiseSetAndFailedInitialiser) {
  OnceLock<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  // The initialiser's error goes to the caller and nothing is stored.
  auto failed = cell.get_or_try_init([]() -> keel::Result<std::string, int> { return keel::Err(7); });
  ASSERT_TRUE(failed.is_err());
  EXPECT_EQ(failed.error(), 7);
  EXPECT_EQ(cell.get(), nullptr);  // still empty: the next initialiser runs
  EXPECT_EQ(cell.get_or_init([] { return std::string("first"); }), "first");
  EXPECT_EQ(cell.get_or_init([] { return std::string("second"); }), "first");
  auto set = cell.set(std::string("third"));
  ASSERT_TRUE(set.is_err());
  // A refused set hands the rejected value back inside the error.
  EXPECT_EQ(set.error(), "third");
  // The cell is full, so this initialiser is not run and its error does not appear.
  auto ok = cell.get_or_try_init([]() -> keel::Result<std::string, int> { return keel::Err(1); });
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(*ok.value(), "first");

  OnceLock<int> other;
  EXPECT_TRUE(other.set(3).is_ok());
  EXPECT_EQ(*other.get(), 3);
}

TEST(SyncLazyLock, ForcesOnceAndDropsWhatLives) {
  // Being static, the counter can be used by the initialiser without a capture. It is reset below
  // because a static keeps its value when the test is repeated in one process.
  static int made;
  made = 0;
  LazyLock<std::string> lazy([] {
    ++made;
    return std::string("value");
  });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(*lazy, "value");
  EXPECT_EQ(lazy->size(), 5u);
  EXPECT_EQ(made, 1);
  // An untouched lock drops its initialiser, a forced one its value.
  static int dropped = 0;
  struct Counted {
    ~Counted() { ++dropped; }
    int operator()() const { return 1; }
  };
  { LazyLock<int, Counted> untouched(Counted{}); }
  EXPECT_GE(dropped, 1);
}

TEST(SyncBarrier, OneLeaderPerGenerationAndReuse) {
  Barrier b(3);
  std::atomic<int> leaders{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      // Three threads pass the same barrier twice with one leader per pass, hence 2 leaders in
      // total.
      for (int gen = 0; gen < 2; ++gen)
        if (b.wait().is_leader()) leaders++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(leaders.load(), 2);

  // Sizes 0 and 1 behave alike: a lone caller passes and leads, on the second use as well.
  for (keel::usize n : {0, 1}) {
    Barrier lone(n);
    EXPECT_TRUE(lone.wait().is_leader());
    EXPECT_TRUE(lone.wait().is_leader());
  }
}

TEST(SyncReentrantLock, NestsForItsOwnerOnly) {
  ReentrantLock<int> l(9);
  auto g1 = l.lock();
  {
    auto g2 = l.lock();
    auto g3 = l.try_lock();
    ASSERT_TRUE(g3.is_some());
    // The first star opens the option, the second the guard inside it.
    EXPECT_EQ(**g3, 9);
  }
  std::atomic<bool> tried{false}, other_got{false};
  std::thread t([&] {
    // For a thread that is not the owner, try_lock gives none instead of blocking.
    EXPECT_TRUE(l.try_lock().is_none());
    tried = true;
    auto g = l.lock();
    other_got = true;
  });
  ASSERT_TRUE(eventually([&] { return tried.load(); }));
  // Gives the other thread time to get through its blocking lock, should the release of the inner
  // guards have freed the lock too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(other_got.load());  // still held once
  { auto g = std::move(g1); }
  t.join();
  EXPECT_TRUE(other_got.load());
}

TEST(SyncReentrantLock, CountOverflow) {
  ReentrantLock<int> l;
  auto g = l.lock();
  using Access = hesk::sync::reentrant_lock::ReentrantLockTestAccess;
  // One below the largest u32, so that exactly one more nested lock fits.
  Access::count(l) = 0xFFFFFFFEu;
  {
    auto last = l.lock();  // the 0xFFFFFFFFth
    EXPECT_EQ(Access::count(l), 0xFFFFFFFFu);
    // At the limit even the owner is refused: try_lock answers none where lock panics.
    EXPECT_TRUE(l.try_lock().is_none());
    HESK_EXPECT_PANIC((void)l.lock(), "hesk/src/sync/reentrant_lock.cpp.*lock count overflow in reentrant mutex");
  }
  EXPECT_EQ(Access::count(l), 0xFFFFFFFEu);
  // Only g is really held. With the true count back in place, dropping g takes it from 1 to 0 and
  // releases the lock.
  Access::count(l) = 1;
}

// A panic at this point, for the poisoning tests.
[[noreturn]] void boom() { keel::panicking::panic("boom"); }

TEST(SyncPoison, OnlyAPanicThatStartsWhileHeldPoisons) {
  Mutex<int> m(1);
  // The guard lives inside the closure, so unwinding destroys it while the panic is under way, and
  // that sets the poison flag.
  auto rec = hesk_test::capture_panic([&] {
    auto g = std::move(m.lock().value());
    *g = 2;
    boom();
  });
  EXPECT_TRUE(rec.panicked);
  EXPECT_TRUE(m.is_poisoned());
  {
    auto r = m.lock();
    ASSERT_TRUE(r.is_err());
    // The error owns the guard, so taking it out gives access to the data without locking again.
    MutexGuard<int> g = std::move(r.error()).into_inner();
    EXPECT_EQ(*g, 2);  // the lock is held through the error
    auto t = m.try_lock();
    ASSERT_TRUE(t.is_err());
    // While the mutex is both held and poisoned, would-block is what gets reported. Poisoned shows
    // up below, once the guard is gone.
    EXPECT_TRUE(t.error().is_would_block());
  }
  {
    auto t = m.try_lock();
    ASSERT_TRUE(t.is_err());
    EXPECT_TRUE(t.error().is_poisoned());
  }
  m.clear_poison();
  EXPECT_TRUE(m.lock().is_ok());

  // Taken and released by a destructor while the panic unwinds: not poisoned.
  struct LocksOnUnwind {
    Mutex<int>* m;
    RwLock<int>* l;
    ~LocksOnUnwind() {
      auto g = m->lock();
      auto w = l->write();
    }
  };
  Mutex<int> quiet(0);
  RwLock<int> quiet_rw(0);
  rec = hesk_test::capture_panic([&] {
    // Built before the panic, so its destructor runs during the unwind. Both locks are then taken
    // with the panic already under way, which is why releasing them does not poison.
    LocksOnUnwind t{&quiet, &quiet_rw};
    boom();
  });
  EXPECT_TRUE(rec.panicked);
  EXPECT_FALSE(quiet.is_poisoned());
  EXPECT_FALSE(quiet_rw.is_poisoned());

  // Readers never poison; a writer does.
  RwLock<int> l(0);
  rec = hesk_test::capture_panic([&] {
    auto r = l.read();
    boom();
  });
  EXPECT_FALSE(l.is_poisoned());
  rec = hesk_test::capture_panic([&] {
    auto w = l.write();
    boom();
  });
  EXPECT_TRUE(l.is_poisoned());
  EXPECT_TRUE(l.read().is_err());
  auto tw = l.try_write();
  ASSERT_TRUE(tw.is_err());
  EXPECT_TRUE(tw.error().is_poisoned());
}

TEST(SyncPoison, CondvarWaitReportsAPoisonedMutex) {
  Mutex<bool> m(false);
  Condvar cv;
  // Locked before the panicker starts, so that the panic happens while this thread waits.
  MutexGuard<bool> held = std::move(m.lock().value());
  // This thread cannot take the mutex until wait_while below gives it up, which fixes the order of
  // events.
  std::thread panicker([&] {
    auto rec = hesk_test::capture_panic([&] {
      auto g = std::move(m.lock().value());
      *g = true;
      // The notification goes out with the mutex still held. The waiter cannot retake it before
      // the unwind drops g, and by then the mutex is poisoned.
      cv.notify_all();
      boom();
    });
    EXPECT_TRUE(rec.panicked);
  });
  auto r = cv.wait_while(std::move(held), [](bool& done) { return !done; });
  panicker.join();
  // Poisoned while this thread waited: the error still carries the (re-locked) guard.
  ASSERT_TRUE(r.is_err());
  // The value is the true that the other thread wrote before it panicked.
  EXPECT_TRUE(*std::move(r.error()).into_inner());
}

TEST(SyncPoison, PanickingInitialisers) {
  Once once;
  // The panic travels through call_once to the caller with its message intact, and the gate is
  // left poisoned on the way.
  auto rec = hesk_test::capture_panic([&] { once.call_once([] { boom(); }); });
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(rec.message, "boom");
  EXPECT_EQ(once.inner().state_and_queued.load(), hesk::sys::sync::once::futex::POISONED);
  HESK_EXPECT_PANIC(once.call_once([] {}), "sync_test.cpp.*Once instance has previously been poisoned");
  bool saw_poison = false;
  once.call_once_force([&](OnceState& s) { saw_poison = s.is_poisoned(); });
  EXPECT_TRUE(saw_poison);

  // A panicking initialiser leaves the cell empty for the next one.
  OnceLock<std::string> cell;
  rec = hesk_test::capture_panic([&] { cell.get_or_init([]() -> std::string { boom(); }); });
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.get_or_init([] { return std::string("next"); }), "next");

  // A LazyLock stays poisoned for good.
  LazyLock<int> lazy([]() -> int { boom(); });
  // The first access shows the initialiser's own panic; later ones report the poisoning instead.
  rec = hesk_test::capture_panic([&] { (void)*lazy; });
  EXPECT_EQ(rec.message, "boom");
  // Two attempts show that reporting the poison does not clear it.
  for (int i = 0; i < 2; ++i)
    HESK_EXPECT_PANIC((void)*lazy, "hesk/src/sync/lazy_lock.cpp.*LazyLock instance has previously been poisoned");
}

TEST(SyncPoison, SleepersAreWokenWhenTheRunPanics) {
  Once once;
  std::atomic<bool> running{false}, release{false};
  // Starts at -1 so that a closure that did not run differs from one that saw no poison (0) or
  // poison (1).
  std::atomic<int> forced_poisoned{-1};
  std::thread runner([&] {
    auto rec = hesk_test::capture_panic([&] {
      // The closure holds the gate in its running state until release is set, so the second thread
      // has to queue.
      once.call_once([&] {
        running = true;
        while (!release.load()) std::this_thread::yield();
        boom();
      });
    });
    EXPECT_TRUE(rec.panicked);
  });
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  std::thread sleeper([&] { once.call_once_force([&](OnceState& s) { forced_poisoned = s.is_poisoned(); }); });
  // The word holds the running state as well, so the queued bit is masked out rather than compared
  // whole. Releasing before it is set could let the second thread arrive after the panic, and no
  // sleeper would be woken.
  ASSERT_TRUE(eventually([&] { return (once.inner().state_and_queued.load() & hesk::sys::sync::once::futex::QUEUED) != 0; }));
  release = true;
  runner.join();
  sleeper.join();
  EXPECT_EQ(forced_poisoned.load(), 1);
  // The woken sleeper ran its own closure on the poisoned gate and so completed it.
  EXPECT_TRUE(once.is_completed());
}

TEST(SyncTexts, DisplayAndDebugForms) {
  Mutex<int> m;
  auto poison = PoisonError<int>(1);
  auto would_block = TryLockError<int>::would_block();
  auto poisoned = TryLockError<int>::poisoned(PoisonError<int>(2));
  Once once;
  // The second argument does not appear in the printed form; the first is shown as poisoned.
  OnceState fresh(false, 3), poisoned_state(true, 3);
  Condvar cv;
  Barrier barrier(2);
  BarrierWaitResult leader{true};
  struct Case {
    std::string actual, expected;
  } cases[] = {
      {display(poison), "poisoned lock: another task failed inside"},
      {debug(poison), "PoisonError { .. }"},
      {debug_alt(poison), "PoisonError { .. }"},
      {display(would_block), "try_lock failed because the operation would block"},
      {debug(would_block), "WouldBlock"},
      {display(poisoned), "poisoned lock: another task failed inside"},
      {debug(poisoned), "Poisoned(..)"},
      {debug(once), "Once { .. }"},
      {debug(fresh), "OnceState { poisoned: false }"},
      {debug_alt(poisoned_state), "OnceState {\n    poisoned: true,\n}"},
      {debug(cv), "Condvar { .. }"},
      {debug(barrier), "Barrier { .. }"},
      {debug(leader), "BarrierWaitResult { is_leader: true }"},
      {debug_alt(leader), "BarrierWaitResult {\n    is_leader: true,\n}"},
  };
  // In the expected texts above, the alternate form breaks only values that show a field over
  // several lines; PoisonError has none to show and prints the same both ways.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(SyncTexts, LockDebugShowsDataUnlessHeld) {
  Mutex<int> m(5);
  RwLock<int> l(6);
  EXPECT_EQ(debug(m), "Mutex { data: 5, poisoned: false, .. }");
  EXPECT_EQ(debug_alt(m), "Mutex {\n    data: 5,\n    poisoned: false,\n    ..\n}");
  EXPECT_EQ(debug(l), "RwLock { data: 6, poisoned: false, .. }");
  {
    auto g = m.lock();
    auto r = l.read();  // readers share: the data still shows
    // This thread holds the mutex itself, so a Debug form that waited for the lock would hang
    // here. It prints a placeholder instead.
    EXPECT_EQ(debug(m), "Mutex { data: <locked>, poisoned: false, .. }");
    EXPECT_EQ(debug(l), "RwLock { data: 6, poisoned: false, .. }");
  }
  {
    auto w = l.write();
    EXPECT_EQ(debug(l), "RwLock { data: <locked>, poisoned: false, .. }");
  }
  (void)hesk_test::capture_panic([&] {
    // Here g is the whole result, and destroying it in the unwind also drops the guard inside and
    // poisons the mutex.
    auto g = m.lock();
    boom();
  });
  // Poison does not hide the data: the value is printed next to the raised flag.
  EXPECT_EQ(debug(m), "Mutex { data: 5, poisoned: true, .. }");
  auto t = m.try_lock();  // the Debug form released the lock again
  ASSERT_TRUE(t.is_err());
  EXPECT_TRUE(t.error().is_poisoned());
}

}  // namespace
