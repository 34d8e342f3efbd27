// Spawning and joining, builders, scopes, spawn hooks, parking and sleeping.
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "hesk/io/stdio.h"
#include "hesk/panic.h"
#include "keel/panicking.h"
#include "hesk/thread/mod.h"

namespace ht = hesk::thread;

namespace {

// The auto return type drops references, so the caller gets a separate object moved out of r,
// whether r is a temporary or a named result. A failed check is only recorded: value() is still
// called after it.
template <class R>
auto take(R&& r) {
  EXPECT_TRUE(r.is_ok());
  return std::move(r.value());
}

std::string str(keel::Option<keel::Str> s) { return s.is_some() ? std::string(s->ptr, s->len) : "<none>"; }

// Counts destructions of values that carry it.
struct DropCounter {
  // Null once the value has been moved from, which marks a shell whose destruction must not count.
  std::atomic<int>* drops;
  explicit DropCounter(std::atomic<int>* d) : drops(d) {}
  // Clearing the source hands the duty to count to the new object. A value moved through three
  // places and then destroyed adds 1, not 4, so the tests can compare with exact numbers.
  DropCounter(DropCounter&& o) noexcept : drops(o.drops) { o.drops = nullptr; }
  ~DropCounter() {
    if (drops) drops->fetch_add(1);
  }
};

// Monotonic, so a change of the wall clock cannot distort a measured interval. 2 s and 500000 ns
// give 2000.5.
double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST(Spawn, JoinGivesValueAndChildSeesItsHandle) {
  auto h = take(ht::Builder().name("adder").spawn([] {
    ht::Thread me = ht::current();
    return std::string(me.name()->ptr, me.name()->len) + ":" + std::to_string(me.id().as_u64());
  }));
  // Built before the join, which consumes h. The child composes the same text from current(), so
  // equality shows that both handles describe one thread.
  std::string expected = "adder:" + std::to_string(h.thread().id().as_u64());
  EXPECT_EQ(str(h.thread().name()), "adder");
  EXPECT_EQ(take(std::move(h).join()), expected);

  auto unnamed = ht::spawn([] { return ht::current().name().is_none(); });
  EXPECT_TRUE(unnamed.thread().name().is_none());
  EXPECT_TRUE(take(std::move(unnamed).join()));

  // void closures join to Unit; the closure and its captures are destroyed in the child.
  std::atomic<int> drops{0};
  // The temporaries that the counter passes through on its way to the child hold null, so a count
  // of exactly 1 after the join means the one live capture is gone.
  auto v = ht::spawn([c = DropCounter(&drops)] {});
  (void)take(std::move(v).join());
  EXPECT_EQ(drops.load(), 1);
}

TEST(Spawn, OsNameIsTheFirstFifteenBytes) {
  // Linux keeps 16 bytes for a thread name including the terminator, which leaves 15. In the last
  // case nine two-byte characters make 18 bytes: seven fill 14, and the fifteenth is the lead byte
  // 0xC3 of the eighth.
  struct Case {
    std::string name, os_name;
  } cases[] = {
      {"w", "w"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"sixteen-bytes-ab", "sixteen-bytes-a"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\xc3"},  // cut inside a character
  };
  for (const Case& c : cases) {
    auto h = take(ht::Builder().name(keel::Str(c.name.data(), c.name.size())).spawn([] {
      char os[32] = {};
      pthread_getname_np(pthread_self(), os, sizeof os);
      // Both names travel back in one string, so the comparison also shows that only the system's
      // copy is shortened while the handle keeps the full name.
      return std::string(os) + "|" + str(ht::current().name());
    }));
    EXPECT_EQ(take(std::move(h).join()), c.os_name + "|" + c.name);
  }
}

TEST(Spawn, ResultDroppedWithPacketWhenHandleIsDropped) {
  // Declared outside the block because the child refers to both, and the count is read after the
  // handle is gone.
  std::atomic<int> drops{0};
  std::atomic<bool> go{false};
  {
    auto h = ht::spawn([&] {
      while (!go.load()) ht::yield_now();
      return DropCounter(&drops);
    });
    // Cannot race: the child spins until go is set, which happens only below.
    EXPECT_FALSE(h.is_finished());
    go = true;
    while (!h.is_finished()) ht::yield_now();
  }  // detached; the packet, and with it the result, goes with the last reference
  EXPECT_EQ(drops.load(), 1);
}

// A value that notes every construction at an address its alignment does not allow.
struct alignas(64) Wide {
  // Atomic because values are constructed in the child as well as in the joining thread.
  static inline std::atomic<int> misplaced{0};
  // With 64-byte alignment the 200 bytes round up to an object size of 256, so the comparisons use
  // the size of the array and leave out the padding.
  char bytes[200];
  explicit Wide(char c) {
    check();
    memset(bytes, c, sizeof bytes);
  }
  // The result is constructed anew at each move on its way back, so the address is checked here
  // too, not just where the value was first made.
  Wide(Wide&& o) noexcept {
    check();
    memcpy(bytes, o.bytes, sizeof bytes);
  }
  void check() const {
    if (reinterpret_cast<uintptr_t>(this) % alignof(Wide) != 0) misplaced.fetch_add(1);
  }
};

TEST(Spawn, ValuesOfAnySizeAndAlignmentComeBackWhole) {
  auto wide = ht::spawn([] { return Wide('w'); });
  auto small = ht::spawn([] { return char('s'); });
  // A thousand characters do not fit inside the string object itself, so this result owns heap
  // memory that has to survive the moves.
  auto text = ht::spawn([] { return std::string(1000, 't'); });
  Wide w = take(std::move(wide).join());
  EXPECT_EQ(std::string(w.bytes, sizeof w.bytes), std::string(sizeof w.bytes, 'w'));
  EXPECT_EQ(Wide::misplaced.load(), 0);
  EXPECT_EQ(take(std::move(small).join()), 's');
  EXPECT_EQ(take(std::move(text).join()), std::string(1000, 't'));
}

TEST(Spawn, StackSizes) {
  // Captures nothing, so the same closure can be spawned for each case. pthread_getattr_np fills
  // in an attribute object that must be destroyed after use.
  auto stack_of_self = [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t min = hesk::sys::pal::unix::thread::min_stack_size(&attr);
  pthread_attr_destroy(&attr);
  EXPECT_GE(min, size_t(PTHREAD_STACK_MIN));

  struct Case {
    // Requests of 0 and 1 lie below the minimum, so the minimum is what they are held to. 3 MiB +
    // 123 is 3145851 bytes, not a whole number of pages.
    size_t requested, at_least;
  } cases[] = {{0, min}, {1, min}, {min + 1, min + 1}, {3 * 1024 * 1024 + 123, 3 * 1024 * 1024 + 123}};
  for (const Case& c : cases) {
    // The inner take unwraps the outcome of the spawn, the outer one that of the join.
    size_t got = take(take(ht::Builder().stack_size(c.requested).spawn(stack_of_self)).join());
    // The C library reports the stack without its own thread-control area, and may hand
    // out a larger cached stack, so only the lower bound is exact.
    constexpr size_t SLACK = 65536;
    // The slack is added on the left because at_least may be smaller than 65536, and an unsigned
    // subtraction would then wrap to a huge bound.
    EXPECT_GT(got + SLACK, c.at_least) << c.requested;
  }
}

TEST(Spawn, CreationFailureDropsEverythingMadeForTheChild) {
  std::atomic<int> closure_drops{0}, hook_drops{0};
  auto body = [&] {
    // The hook is called for each spawn and returns a callable with its own counter. When no
    // thread comes to run that callable, it still has to be destroyed.
    ht::add_spawn_hook([&](const ht::Thread&) { return [c = DropCounter(&hook_drops)] {}; });
    // Rounding SIZE_MAX up to a page would wrap around, while 1 << 50 is an ordinary number, 1
    // PiB, that exceeds a 48-bit address space.
    for (size_t size : {SIZE_MAX, SIZE_MAX / 2, size_t(1) << 50}) {
      auto r = ht::Builder().name("never").stack_size(size).spawn([c = DropCounter(&closure_drops)] { return 1; });
      ASSERT_TRUE(r.is_err()) << size;
      EXPECT_TRUE(r.error().raw_os_error().is_some()) << size;
    }
    // Three failed spawns, one drop each. Both counts are checked before the scoped spawn below,
    // which runs the hook again and would raise hook_drops.
    EXPECT_EQ(closure_drops.load(), 3);
    EXPECT_EQ(hook_drops.load(), 3);

    // A failed scoped spawn does not leave the scope waiting for a thread that never ran.
    int v = ht::scope([&](const ht::scoped::Scope& s) {
      auto r = ht::Builder().stack_size(SIZE_MAX).spawn_scoped(s, [] {});
      EXPECT_TRUE(r.is_err());
      return 5;
    });
    EXPECT_EQ(v, 5);
  };
  (void)take(take(ht::Builder().no_hooks().spawn(body)).join());
}

TEST(Scope, WaitsForEveryThreadAndReturnsValue) {
  std::atomic<int> sum{0};
  std::atomic<bool> slow_done{false};
  std::vector<int> data{1, 2, 3, 4};
  int r = ht::scope([&](const ht::scoped::Scope& s) {
    // x is captured by value because the loop variable ends with its iteration while the thread
    // may still run. sum can be borrowed, as it outlives the scope.
    for (int x : data) s.spawn([&sum, x] { sum += x; });  // handles dropped unjoined
    s.spawn([&] {
      ht::sleep_ms(30);
      slow_done = true;
    });
    auto joined = s.spawn([&] { return int(data.size()); });
    EXPECT_EQ(take(std::move(joined).join()), 4);
    return 42;
  });
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sum.load(), 10);
  EXPECT_TRUE(slow_done.load());
}

TEST(Scope, DebugForm) {
  ht::scope([](const ht::scoped::Scope& s) {
    std::string out;
    // Formatter output goes through this table: the callback gets the string as an untyped pointer
    // and appends n bytes to it.
    keel::fmt::WriteVTable vt{nullptr, 0, 1,
                              [](void* o, const char* p, size_t n) {
                                static_cast<std::string*>(o)->append(p, n);
                                return keel::fmt::OK;
                              },
                              nullptr, nullptr};
    keel::fmt::Formatter f(&out, &vt);
    EXPECT_TRUE(s.fmt_debug(f).is_ok());
    // The id depends on how many threads earlier tests made, so it is read at run time. Nothing
    // has been spawned in this scope, hence the count of 0.
    std::string id = std::to_string(ht::current().id().as_u64());
    EXPECT_EQ(out, "Scope { num_running_threads: 0, a_thread_panicked: false, main_thread: Thread { id: ThreadId(" +
                       id + "), name: None, .. }, .. }");
  });
}

TEST(SpawnHooks, RunNewestFirstAreInheritedAndSkippedByNoHooks) {
  // Guards log, which is written by the spawning thread as well as by its children.
  std::mutex m;
  std::vector<std::string> log;
  auto note = [&](std::string s) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(std::move(s));
  };
  auto body = [&] {
    // tag points to a string literal, so a copied pointer stays valid in hooks and callables that
    // run after the loop. "a" is added first, so "b" must run first.
    for (const char* tag : {"a", "b"})
      ht::add_spawn_hook([&, tag](const ht::Thread& t) {
        // This part runs in the spawning thread, before the child starts, and is given the new
        // thread's handle.
        note(std::string(tag) + " for " + str(t.name()));
        // The returned callable runs inside the child ahead of its main function, so current()
        // there names the child.
        return [&, tag] { note(std::string(tag) + " in " + str(ht::current().name())); };
      });
    (void)take(take(ht::Builder().name("child").spawn([&] {
                      // The child's own spawns run the inherited hooks.
                      (void)take(take(ht::Builder().name("grandchild").spawn([] {})).join());
                    }))
                   .join());
    // Nothing may follow this mark: no_hooks silences the hooks for "plain", and "plain2", spawned
    // normally from it, has none to inherit.
    note("--");
    (void)take(take(ht::Builder().name("plain").no_hooks().spawn([&] {
                      (void)take(take(ht::Builder().name("plain2").spawn([] {})).join());
                    }))
                   .join());
  };
  (void)take(take(ht::Builder().no_hooks().spawn(body)).join());
  std::vector<std::string> expected{"b for child",      "a for child",      "b in child",      "a in child",
                                    "b for grandchild", "a for grandchild", "b in grandchild", "a in grandchild",
                                    "--"};
  EXPECT_EQ(log, expected);
}

// A single literal piece without arguments, sent down the library's own print path so that an
// installed capture sees it.
void print(keel::Str s) {
  keel::Str pieces[1] = {s};
  hesk::io::stdio::_print(keel::fmt::Arguments::new_const(pieces, 1));
}

TEST(Spawn, ChildrenPrintIntoTheSpawningThreadsCapture) {
  namespace stdio = hesk::io::stdio;
  auto body = [] {
    // One reference is installed as the capture and this one is kept, to identify the sink and
    // read its bytes at the end.
    stdio::LocalStream sink = stdio::LocalStream::make();
    (void)stdio::set_output_capture(sink.clone());
    (void)take(take(ht::Builder().no_hooks().spawn([] {
                      print("child ");
                      (void)take(take(ht::Builder().spawn([] { print("grandchild "); })).join());
                    }))
                   .join());
    // Both descendants have been joined by now, which fixes the order of the three texts.
    print("parent");
    // Installing None removes the capture and returns the previous one; comparing pointers shows
    // it is the same sink.
    keel::Option<stdio::LocalStream> back = stdio::set_output_capture(keel::None);
    ASSERT_TRUE(back.is_some());
    EXPECT_EQ(back->get(), sink.get());
    alloc::Vec<keel::u8> bytes = std::move(*stdio::detail::lock_ignoring_poison(*sink));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.len()), "child grandchild parent");
  };
  (void)take(take(ht::Builder().no_hooks().spawn(body)).join());
}

// Panics in these tests are expected; the hook keeps their reports off the test output.
class ThreadPanic : public ::testing::Test {
 protected:
  void SetUp() override { hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {}); }
  void TearDown() override { (void)hesk::panic::take_hook(); }
  static std::string message(const ht::Payload& p) { return std::string(hesk::panic::payload_as_str(p).ptr, hesk::panic::payload_as_str(p).len); }
};

TEST_F(ThreadPanic, JoinGivesThePayload) {
  std::atomic<int> drops{0};
  // The return type is spelled out because a body that only panics would be deduced as void.
  auto h = ht::spawn([c = DropCounter(&drops)]() -> int { keel::panicking::panic("boom"); });
  auto r = std::move(h).join();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(message(r.error()), "boom");
  EXPECT_EQ(drops.load(), 1) << "the closure is destroyed while unwinding";
  EXPECT_FALSE(hesk::thread::panicking());

  // A panic in a spawn hook's callable ends the child the same way, before its main function.
  auto body = [] {
    ht::add_spawn_hook([](const ht::Thread&) { return [] { keel::panicking::panic("hook"); }; });
    std::atomic<bool> ran{false};
    // Only the spawn is unwrapped with take. Creating the thread succeeds, and the hook's panic
    // shows up as the error of the join.
    auto r2 = take(ht::Builder().spawn([&] { ran = true; })).join();
    EXPECT_TRUE(r2.is_err());
    EXPECT_EQ(message(r2.error()), "hook");
    EXPECT_FALSE(ran.load());
  };
  (void)take(take(ht::Builder().no_hooks().spawn(body)).join());
}

TEST_F(ThreadPanic, SpawnUnwindingInTheSpawningThreadLeavesTheScope) {
  // A hook that panics in the spawning thread: the spawn unwinds, the closure stays unused
  // with the caller, and the scope does not wait for the thread that never started.
  auto body = [] {
    // The explicit function-pointer type is needed since the body never returns, and void would be
    // deduced where a callable is expected.
    ht::add_spawn_hook([](const ht::Thread&) -> void (*)() { keel::panicking::panic("refused"); });
    std::atomic<int> drops{0};
    int v = ht::scope([&](const ht::scoped::Scope& s) {
      DropCounter kept(&drops);
      // Caught inside the scope's function, so that it can go on to return 3; otherwise the panic
      // would leave through the scope.
      auto r = hesk::panic::catch_unwind([&] { s.spawn([&kept] { (void)kept; }); });
      EXPECT_TRUE(r.is_err());
      EXPECT_EQ(message(r.error()), "refused");
      return 3;
    });
    EXPECT_EQ(v, 3);
    EXPECT_EQ(drops.load(), 1);
  };
  (void)take(take(ht::Builder().no_hooks().spawn(body)).join());
}

TEST_F(ThreadPanic, ScopePanicsOnlyForUncollectedPanics) {
  // Joined and handled: the scope returns normally.
  int v = ht::scope([](const ht::scoped::Scope& s) {
    // Joining hands the panic to the caller, which counts as handling it, so the scope has nothing
    // left to report.
    auto h = s.spawn([] { keel::panicking::panic("seen"); });
    EXPECT_TRUE(std::move(h).join().is_err());
    return 7;
  });
  EXPECT_EQ(v, 7);

  // Not joined: the scope waits for every thread, then panics at its caller's location.
  std::atomic<bool> slow_done{false};
  auto r = hesk::panic::catch_unwind([&] {
    ht::scope([&](const ht::scoped::Scope& s) {
      s.spawn([] { keel::panicking::panic("unseen"); });
      s.spawn([&] {
        // The delay lets the other thread's panic come first, so slow_done shows that the scope
        // does not leave early because of it.
        ht::sleep_ms(20);
        slow_done = true;
      });
    });
  });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(message(r.error()), "a scoped thread panicked");
  EXPECT_TRUE(slow_done.load());

  // The scope's own function panics: its panic continues once the threads are done.
  slow_done = false;
  auto r2 = hesk::panic::catch_unwind([&] {
    ht::scope([&](const ht::scoped::Scope& s) {
      s.spawn([&] {
        ht::sleep_ms(20);
        slow_done = true;
      });
      keel::panicking::panic("from f");
    });
  });
  ASSERT_TRUE(r2.is_err());
  EXPECT_EQ(message(r2.error()), "from f");
  EXPECT_TRUE(slow_done.load());
}

TEST(Park, NotificationIsKeptAndCountsOnce) {
  // An unpark made before park is consumed by it; two unparks count as one.
  ht::current().unpark();
  ht::current().unpark();
  ht::park();
  // Timed after the park that used up the token. Had the second unpark been stored separately, the
  // timed park would return at once; 19 rather than 20 leaves room for rounding.
  double start = now_ms();
  ht::park_timeout_ms(20);
  EXPECT_GE(now_ms() - start, 19.0);
}

TEST(Park, PingPong) {
  constexpr int ROUNDS = 2000;
  // Odd values are the child's turn, even ones the parent's. In round 0 the parent stores 1, the
  // child answers with 2, and the parent goes on; the last answer is 4000.
  std::atomic<int> turn{0};
  // Taken here because current() inside the closure would give the child's handle.
  ht::Thread main = ht::current();
  auto h = ht::spawn([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      while (turn.load(std::memory_order_acquire) != 2 * i + 1) ht::park();
      // Stored before the unpark, so that the woken side finds its turn. If that side has not
      // parked yet, the token is kept. The loops test turn again because a park can also return on
      // a leftover token.
      turn.store(2 * i + 2, std::memory_order_release);
      main.unpark();
    }
  });
  ht::Thread child = h.thread();
  for (int i = 0; i < ROUNDS; ++i) {
    turn.store(2 * i + 1, std::memory_order_release);
    child.unpark();
    while (turn.load(std::memory_order_acquire) != 2 * i + 2) ht::park();
  }
  (void)take(std::move(h).join());
  EXPECT_EQ(turn.load(), 2 * ROUNDS);
}

TEST(Park, FirstParkOfAForeignThreadInstallsItsHandle) {
  // A thread the library did not start parks before anything asked for its handle: the park
  // installs one, and an unpark through a handle taken afterwards reaches the same parker.
  std::atomic<bool> ready{false};
  std::atomic<int> woken{0};
  keel::Option<ht::Thread> handle;
  pthread_t t;
  // pthread_create takes a plain function pointer, so the lambda cannot capture and gets its state
  // through this struct. The locals it points to stay alive until pthread_join.
  struct Ctx {
    std::atomic<bool>* ready;
    std::atomic<int>* woken;
    keel::Option<ht::Thread>* handle;
  } ctx{&ready, &woken, &handle};
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* p) -> void* {
                  auto* c = static_cast<Ctx*>(p);
                  // Must come before current(), or the handle would already exist when the thread
                  // first parks.
                  ht::park_timeout_ms(1);
                  *c->handle = ht::current();
                  // The release store publishes the handle written just before it; the acquire
                  // loop in the test thread makes reading it there free of a race.
                  c->ready->store(true, std::memory_order_release);
                  while (c->woken->load(std::memory_order_acquire) == 0) ht::park();
                  c->woken->store(2, std::memory_order_release);
                  return nullptr;
                },
                &ctx),
            0);
  while (!ready.load(std::memory_order_acquire)) ht::yield_now();
  // Set before the unpark, because the foreign thread parks again as long as it reads 0. It
  // answers with 2, which the join makes visible.
  woken.store(1, std::memory_order_release);
  handle.unwrap().unpark();
  pthread_join(t, nullptr);
  EXPECT_EQ(woken.load(), 2);
}

// Does nothing, but has to be installed: by default SIGALRM ends the process, and an ignored
// signal would not interrupt the sleep.
void on_alarm(int) {}

TEST(Sleep, InterruptedSleepStillSleepsTheFullTime) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = &on_alarm;  // no SA_RESTART: nanosleep returns EINTR
  sigaction(SIGALRM, &sa, &old);
  // First alarm after 5000 microseconds, then one every 5 ms, so a 60 ms sleep is interrupted
  // about twelve times.
  struct itimerval every{{0, 5000}, {0, 5000}}, off{};
  setitimer(ITIMER_REAL, &every, nullptr);
  double start = now_ms();
  ht::sleep_ms(60);
  double slept = now_ms() - start;
  // The timer stops before the old handler returns; an alarm arriving in between would otherwise
  // meet the default action and end the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(slept, 59.0);

  // sleep_until: a deadline in the future is waited for, one in the past returns at once.
  hesk::time::Instant before = hesk::time::Instant::now();
  ht::sleep_until(before + keel::time::Duration::from_millis(30));
  EXPECT_GE(keel::u64((hesk::time::Instant::now() - before).as_nanos()), 30'000'000u);
  start = now_ms();
  ht::sleep_until(before);
  ht::sleep_ms(0);
  ht::sleep(keel::time::Duration());
  // A loose bound: these three calls have nothing to wait for, and a second leaves room for a slow
  // machine.
  EXPECT_LT(now_ms() - start, 1000.0);
}

}  // namespace
