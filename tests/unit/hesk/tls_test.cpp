// Per-thread variables: the three storage shapes, destructors at thread exit and their order,
// the fallback destructor list, and access during and after destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hesk/sys/thread_local/destructors.h"
#include "hesk/thread/id.h"
#include "hesk/thread/local.h"
#include "unit/hesk/sync_test_util.h"
#include "unit/support/render.h"

namespace {

namespace dtors = hesk::sys::thread_local_::destructors;
using hesk::thread::AccessError;
using hesk::thread::LocalKey;
using hesk_test::debug;
using hesk_test::display;

// What happened at thread exit, in order; written by the exiting thread, read after join.
std::vector<std::string> EVENTS;
void note(std::string s) { EVENTS.push_back(std::move(s)); }

template <class F>
void in_thread(F f) {
  EVENTS.clear();
  std::thread(f).join();
}

struct Noisy {
  std::string name;
  explicit Noisy(std::string n) : name(std::move(n)) {}
  Noisy(Noisy&& o) noexcept : name(std::move(o.name)) { o.name.clear(); }
  Noisy& operator=(Noisy&& o) noexcept {
    if (!name.empty()) note("drop " + name);
    name = std::move(o.name);
    o.name.clear();
    return *this;
  }
  ~Noisy() {
    if (!name.empty()) note("drop " + name);
  }
};

HESK_THREAD_LOCAL(int, COUNTER, 10);
HESK_THREAD_LOCAL_CONST(int, PLAIN, 7);

TEST(TlsLocalKey, EachThreadHasItsOwnValue) {
  int before = COUNTER.with([](int& v) { return v; });
  COUNTER.with([](int& v) { v += 1; });
  EXPECT_EQ(COUNTER.with([](int& v) { return v; }), before + 1);
  std::thread([] {
    EXPECT_EQ(COUNTER.with([](int& v) { return v; }), 10);
    COUNTER.set(3);
    EXPECT_EQ(COUNTER.with([](int& v) { return v; }), 3);
  }).join();
  EXPECT_EQ(COUNTER.with([](int& v) { return v; }), before + 1);
  auto r = PLAIN.try_with([](int& v) { return v; });
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), 7);
}

HESK_THREAD_LOCAL(Noisy, LAZY_A, Noisy("a"));
HESK_THREAD_LOCAL(Noisy, LAZY_B, Noisy("b"));
HESK_THREAD_LOCAL_CONST(Noisy, EAGER_C, Noisy("c"));

TEST(TlsLocalKey, DestructorsRunAtThreadExitInReverseOrder) {
  in_thread([] {
    LAZY_A.with([](Noisy&) {});
    EAGER_C.with([](Noisy&) {});
    LAZY_B.with([](Noisy&) {});
  });
  EXPECT_EQ(EVENTS, (std::vector<std::string>{"drop b", "drop c", "drop a"}));
  in_thread([] {});  // untouched variables are never built, nor destroyed
  EXPECT_TRUE(EVENTS.empty());
}

TEST(TlsLocalKey, SetBeforeFirstUseSkipsTheInitialiser) {
  in_thread([] {
    LAZY_A.set(Noisy("given"));
    LAZY_A.with([](Noisy& n) { EXPECT_EQ(n.name, "given"); });
    LAZY_A.set(Noisy("replaced"));
    note("exit");
  });
  EXPECT_EQ(EVENTS, (std::vector<std::string>{"drop given", "exit", "drop replaced"}));
}

// Values whose destructor acts only if they were not moved from (as the initial values are).
struct Armed {
  bool armed = true;
  Armed() = default;
  Armed(Armed&& o) noexcept { o.armed = false; }
};

// A destructor that touches a variable not yet used in this thread.
struct TouchesLater : Armed {
  TouchesLater() = default;
  TouchesLater(TouchesLater&&) = default;
  ~TouchesLater();
};
HESK_THREAD_LOCAL(TouchesLater, FIRST, TouchesLater{});
HESK_THREAD_LOCAL(Noisy, LATE, Noisy("late"));
TouchesLater::~TouchesLater() {
  if (!armed) return;
  note("drop first");
  LATE.with([](Noisy&) { note("late built"); });
}

TEST(TlsLocalKey, VariableFirstTouchedFromADestructorIsDestroyedToo) {
  in_thread([] { FIRST.with([](TouchesLater&) {}); });
  EXPECT_EQ(EVENTS, (std::vector<std::string>{"drop first", "late built", "drop late"}));
}

// An initialiser that reads its own variable.
Noisy make_recursive();
HESK_THREAD_LOCAL(Noisy, RECURSIVE, make_recursive());
int RECURSIVE_DEPTH = 0;
Noisy make_recursive() {
  int depth = RECURSIVE_DEPTH++;
  if (depth == 0) RECURSIVE.with([](Noisy& inner) { note("inner is " + inner.name); });
  return Noisy(depth == 0 ? "outer" : "inner");
}

TEST(TlsLocalKey, RecursiveInitialisationKeepsTheOuterValue) {
  in_thread([] {
    RECURSIVE_DEPTH = 0;
    RECURSIVE.with([](Noisy& v) { note("got " + v.name); });
  });
  // The inner value is dropped when the outer one replaces it; one destructor at exit.
  EXPECT_EQ(EVENTS, (std::vector<std::string>{"inner is inner", "drop inner", "got outer", "drop outer"}));
}

struct SelfAccess : Armed {
  SelfAccess() = default;
  SelfAccess(SelfAccess&&) = default;
  ~SelfAccess();
};
HESK_THREAD_LOCAL(SelfAccess, SELF, SelfAccess{});
HESK_THREAD_LOCAL_CONST(keel::u64, PLAIN_AT_EXIT, 99);
SelfAccess::~SelfAccess() {
  if (!armed) return;
  auto r = SELF.try_with([](SelfAccess&) {});
  note(r.is_err() ? "self: " + display(r.error()) : "self: ok");
  // Plain variables, and the thread id, stay usable from every destructor.
  note("plain " + std::to_string(PLAIN_AT_EXIT.with([](keel::u64& v) { return v; })));
  note(hesk::thread::current_id_raw() != 0 ? "id" : "no id");
}

TEST(TlsLocalKey, AccessFromItsOwnDestructorFails) {
  in_thread([] { SELF.with([](SelfAccess&) {}); });
  EXPECT_EQ(EVENTS, (std::vector<std::string>{"self: already destroyed", "plain 99", "id"}));
}

struct WithInDestructor : Armed {
  WithInDestructor() = default;
  WithInDestructor(WithInDestructor&&) = default;
  ~WithInDestructor();
};
HESK_THREAD_LOCAL(WithInDestructor, WITH_SELF, WithInDestructor{});
WithInDestructor::~WithInDestructor() {
  if (armed) WITH_SELF.with([](WithInDestructor&) {});
}

TEST(TlsLocalKey, WithOnADestroyedVariablePanics) {
  EXPECT_DEATH(in_thread([] { WITH_SELF.with([](WithInDestructor&) {}); }),
               "tls_test.cpp.*cannot access a Thread Local Storage value during or after destruction: "
               "AccessError");
}

// Values whose destructor always acts, moved from or not: each shape builds its value in
// place, so exactly one destructor runs, at thread exit; an eager value whose destructor
// touches its own variable sees it destroyed.
struct Counted {
  int id;
  explicit Counted(int i) : id(i) {}
  Counted(Counted&& o) noexcept : id(o.id) {}
  Counted& operator=(Counted&& o) noexcept {
    id = o.id;
    return *this;
  }
  ~Counted();
};
HESK_THREAD_LOCAL(Counted, LAZY_COUNTED, Counted(1));
HESK_THREAD_LOCAL_CONST(Counted, EAGER_COUNTED, Counted(2));
Counted::~Counted() {
  note("drop " + std::to_string(id));
  auto& key = id == 2 ? EAGER_COUNTED : LAZY_COUNTED;
  note(key.try_with([](Counted&) {}).is_err() ? "self destroyed" : "self alive");
}

TEST(TlsLocalKey, ValuesAreBuiltInPlace) {
  struct Case {
    const LocalKey<Counted>& key;
    const char* dropped;
  };
  for (const Case& c : {Case{LAZY_COUNTED, "drop 1"}, Case{EAGER_COUNTED, "drop 2"}}) {
    in_thread([&] {
      c.key.with([](Counted&) { note("used"); });
      note("exit");
    });
    EXPECT_EQ(EVENTS, (std::vector<std::string>{"used", "exit", c.dropped, "self destroyed"}));
  }
}

TEST(TlsLocalKey, AccessErrorTexts) {
  AccessError e;
  EXPECT_EQ(display(e), "already destroyed");
  EXPECT_EQ(debug(e), "AccessError");
}

void note_dtor(void* name) { note(static_cast<const char*>(name)); }
void registers_another(void*) {
  note("outer");
  dtors::list::register_(const_cast<char*>("registered late"), &note_dtor);
}

TEST(TlsDestructorList, RunsLastRegisteredFirstAfterTheCLibraryList) {
  in_thread([] {
    static char a[] = "list 1", b[] = "list 2", c[] = "list 3", libc[] = "C library";
    dtors::list::register_(a, &note_dtor);
    dtors::list::register_(nullptr, &registers_another);
    dtors::list::register_(b, &note_dtor);
    // More than the array's first capacity, so that it grows.
    for (int i = 0; i < 5; ++i) dtors::list::register_(c, &note_dtor);
    dtors::linux_like::register_(libc, &note_dtor);
  });
  EXPECT_EQ(EVENTS, (std::vector<std::string>{"C library", "list 3", "list 3", "list 3", "list 3", "list 3",
                                              "list 2", "outer", "registered late", "list 1"}));
}

TEST(TlsDestructorList, ManyThreadsAtOnce) {
  // Threads racing through the first use of the guard key all end up with their lists run.
  static std::atomic<int> ran{0};
  ran = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([] { dtors::list::register_(nullptr, [](void*) { ran++; }); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ran.load(), 8);
}

TEST(TlsThreadId, NonZeroStablePerThreadAndUnique) {
  keel::u64 mine = hesk::thread::current_id_raw();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(hesk::thread::current_id_raw(), mine);
  std::vector<keel::u64> ids(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&ids, i] { ids[i] = hesk::thread::current_id_raw(); });
  for (auto& t : ts) t.join();
  ids.push_back(mine);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace
