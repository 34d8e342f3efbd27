// Many threads on one lock at once: lost updates, broken invariants, lost wakeups and double
// initialisation show up here. Sized to stay quick under the emulator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hesk/sync/barrier.h"
#include "hesk/sync/condvar.h"
#include "hesk/sync/mutex.h"
#include "hesk/sync/once.h"
#include "hesk/sync/once_lock.h"
#include "hesk/sync/reentrant_lock.h"
#include "hesk/sync/rwlock.h"
#include "hesk/sys/sync/thread_parking/futex.h"

namespace {

using namespace hesk::sync;

// Runs small workloads on many threads and checks totals that come out exact only when no update
// is lost. run_threads starts n threads, passes each one its index as an id, and joins them before
// it returns, so the main thread can read the results afterwards. The closures capture the lock
// and the counters by reference; where a test looks for violations, the threads tally them in
// atomics and the main thread asserts on the tally after the join. A lost wakeup shows as a hang
// in that join, not as a failed check.
template <class F>
void run_threads(int n, F f) {
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) ts.emplace_back(f, i);
  for (auto& t : ts) t.join();
}

TEST(SyncStress, MutexCounter) {
  constexpr int THREADS = 8, ROUNDS = 5000;
  Mutex<long> m(0);
  long unguarded_shadow = 0;  // only touched under the lock: a data race if the lock leaks
  run_threads(THREADS, [&](int) {
    for (int i = 0; i < ROUNDS; ++i) {
      auto g = std::move(m.lock().value());
      *g += 1;
      unguarded_shadow += 1;
    }
  });
  EXPECT_EQ(*m.lock().value(), long(THREADS) * ROUNDS);
  EXPECT_EQ(unguarded_shadow, long(THREADS) * ROUNDS);
}

TEST(SyncStress, RwLockReadersSeeWholeWrites) {
  constexpr int WRITERS = 3, READERS = 5, ROUNDS = 2000;
  struct Pair {
    long a = 0, b = 0;
  };
  RwLock<Pair> l;
  std::atomic<long> torn{0};
  run_threads(WRITERS + READERS, [&](int id) {
    for (int i = 0; i < ROUNDS; ++i) {
      if (id < WRITERS) {
        auto w = std::move(l.write().value());
        // Between these two additions a and b differ by one, so a reader let in here would count
        // as torn.
        w->a += 1;
        w->b += 1;
      } else {
        auto r = std::move(l.read().value());
        if (r->a != r->b) torn++;
      }
    }
  });
  EXPECT_EQ(torn.load(), 0);
  auto r = std::move(l.read().value());
  EXPECT_EQ(r->a, long(WRITERS) * ROUNDS);
  // The read guard r is still alive, so a writer has to be refused.
  EXPECT_EQ(l.try_write().is_err(), true);
}

TEST(SyncStress, CondvarPingPong) {
  constexpr int ROUNDS = 2000;
  Mutex<int> turn(0);
  Condvar cv;
  run_threads(2, [&](int me) {
    for (int i = 0; i < ROUNDS; ++i) {
      auto g = std::move(cv.wait_while(std::move(turn.lock().value()), [&](int& t) { return t != me; }).value());
      *g = 1 - me;
      // One wake is enough: with two threads, at most the other one can be waiting.
      cv.notify_one();
    }
  });
  EXPECT_EQ(*turn.lock().value(), 0);
}

TEST(SyncStress, OnceAndOnceLockRacedByManyThreads) {
  constexpr int THREADS = 12, GATES = 40;
  std::vector<Once> gates(GATES);
  std::vector<OnceLock<int>> cells(GATES);
  std::vector<std::atomic<int>> runs(GATES);
  std::atomic<int> wrong{0};
  run_threads(THREADS, [&](int id) {
    for (int g = 0; g < GATES; ++g) {
      gates[g].call_once([&] { runs[g]++; });
      if (!gates[g].is_completed()) wrong++;
      // The value names its maker and its cell: id 7 on cell 12 gives 7012, and 7012 % 1000 is 12
      // again.
      int v = cells[g].get_or_init([&] { return id * 1000 + g; });
      if (v % 1000 != g || *cells[g].get() != v) wrong++;
    }
  });
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SyncStress, BarrierGenerations) {
  constexpr int THREADS = 4, GENERATIONS = 150;
  Barrier b(THREADS);
  std::atomic<int> leaders{0};
  std::atomic<int> arrived{0};
  std::atomic<int> early{0};
  run_threads(THREADS, [&](int) {
    for (int g = 0; g < GENERATIONS; ++g) {
      arrived++;
      if (b.wait().is_leader()) leaders++;
      // Nobody leaves a generation before all of it has arrived.
      if (arrived.load() < (g + 1) * THREADS) early++;
    }
  });
  EXPECT_EQ(leaders.load(), GENERATIONS);
  EXPECT_EQ(early.load(), 0);
}

TEST(SyncStress, ReentrantLockNestedAcrossThreads) {
  constexpr int THREADS = 4, ROUNDS = 2000;
  struct Cell {
    long v = 0;
  };
  ReentrantLock<Cell> l;
  std::atomic<int> overlap{0};
  std::atomic<int> inside{0};
  run_threads(THREADS, [&](int) {
    for (int i = 0; i < ROUNDS; ++i) {
      auto outer = l.lock();
      // The count is raised once per outer lock, so a nonzero old value means another thread is
      // inside too.
      if (inside++ != 0) overlap++;
      {
        auto inner = l.lock();
        const_cast<Cell&>(*inner).v += 1;
      }
      inside--;
    }
  });
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(l.get_mut().v, long(THREADS) * ROUNDS);
}

TEST(SyncStress, ParkerHandOff) {
  constexpr int ROUNDS = 2000;
  hesk::sys::sync::thread_parking::futex::Parker parkers[2];
  std::atomic<int> turn{0};
  run_threads(2, [&](int me) {
    for (int i = 0; i < ROUNDS; ++i) {
      while (turn.load() != me) parkers[me].park();
      turn.store(1 - me);
      // The turn is stored before the wake, so the woken thread finds it changed when it rechecks.
      parkers[1 - me].unpark();
    }
  });
  EXPECT_EQ(turn.load(), 0);
}

}  // namespace
