// Thread ids, the thread handle's records and the current-thread slot.
#include <pthread.h>

#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hesk/thread/mod.h"
#include "unit/support/render.h"

namespace ht = hesk::thread;

namespace {

// Runs `body` on a thread the library did not create.
void on_foreign_thread(std::function<void()> body) {
  pthread_t t;
  // pthread_create passes a single void*, so the callable moves to the heap and the new thread
  // becomes its owner: it runs the callable, then deletes it.
  auto* heap = new std::function<void()>(std::move(body));
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* p) -> void* {
                  auto* f = static_cast<std::function<void()>*>(p);
                  (*f)();
                  delete f;
                  return nullptr;
                },
                heap),
            0);
  // Joining here keeps the caller's locals alive while the body uses them by reference. The join
  // also returns only after the thread's key destructors have run, which the exit test below
  // depends on.
  pthread_join(t, nullptr);
}

// Steps back from the raw pointer, which is the address of the data field, to the start of the
// record, so that tests can read the strong count. Use it only on counted handles, since the main
// handle points at MAIN_THREAD_INFO instead.
ht::ArcOtherInner* record_of(const ht::Thread& t) {
  return reinterpret_cast<ht::ArcOtherInner*>(static_cast<char*>(t.as_raw()) - offsetof(ht::ArcOtherInner, data));
}

TEST(ThreadId, FreshIdsAreUniqueAcrossThreads) {
  constexpr int THREADS = 8, PER_THREAD = 1000;
  // The outer vector gets its full size before the threads start, so each thread appends to its
  // own element without a lock.
  std::vector<std::vector<keel::u64>> drawn(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&drawn, i] {
      for (int j = 0; j < PER_THREAD; ++j) drawn[i].push_back(ht::ThreadId::new_().as_u64());
    });
  for (auto& t : threads) t.join();
  std::set<keel::u64> all;
  for (auto& v : drawn) {
    // Ids drawn by one thread must rise strictly; between threads the order is open and only
    // uniqueness is checked.
    for (size_t j = 1; j < v.size(); ++j) EXPECT_LT(v[j - 1], v[j]);
    all.insert(v.begin(), v.end());
  }
  // The set drops duplicates, so 8 * 1000 draws must leave 8000 entries; a single repeated id
  // would leave 7999.
  EXPECT_EQ(all.size(), size_t(THREADS * PER_THREAD));
  EXPECT_EQ(all.count(0), 0u);
}

TEST(ThreadId, DebugForm) {
  ht::ThreadId id = ht::ThreadId::from_u64(1);
  EXPECT_EQ(hesk_test::debug(id), "ThreadId(1)");
  EXPECT_EQ(hesk_test::debug_alt(id), "ThreadId(\n    1,\n)");
  // The largest value shows that the id prints as unsigned; a signed print would give -1.
  ht::ThreadId big = ht::ThreadId::from_u64(UINT64_MAX);
  EXPECT_EQ(hesk_test::debug(big), "ThreadId(18446744073709551615)");
}

TEST(ThreadHandle, NamesAndDebug) {
  struct Case {
    // An empty name and no name are separate cases: the first gives Some("") and an empty C
    // string, the second None and a null cname.
    keel::Option<keel::Str> name;
    const char* debug;
  } cases[] = {
      {keel::Str("worker"), "Thread { id: ThreadId(77), name: Some(\"worker\"), .. }"},
      {keel::Str(""), "Thread { id: ThreadId(77), name: Some(\"\"), .. }"},
      {keel::None, "Thread { id: ThreadId(77), name: None, .. }"},
  };
  for (const Case& c : cases) {
    // A fixed id keeps the expected debug text constant, which new_ could not do.
    ht::ThreadId id = ht::ThreadId::from_u64(77);
    ht::Thread t = c.name.is_some() ? ht::Thread::new_(id, *c.name) : ht::Thread::new_unnamed(id);
    EXPECT_EQ(t.id(), id);
    EXPECT_EQ(t.name().is_some(), c.name.is_some());
    if (c.name.is_some()) {
      EXPECT_EQ(std::string(t.name()->ptr, t.name()->len), std::string(c.name->ptr, c.name->len));
      EXPECT_STREQ(t.cname(), std::string(c.name->ptr, c.name->len).c_str());
    } else {
      EXPECT_EQ(t.cname(), nullptr);
    }
    EXPECT_EQ(hesk_test::debug(t), c.debug);
  }
}

TEST(ThreadHandle, CountsAndRawPointers) {
  ht::Thread t = ht::Thread::new_(ht::ThreadId::new_(), "counted");
  ht::ArcOtherInner* rec = record_of(t);
  EXPECT_EQ(rec->strong, 1u);
  {
    ht::Thread a = t;
    ht::Thread b = a;
    // One reference each for t, a and b.
    EXPECT_EQ(rec->strong, 3u);
    ht::Thread moved = std::move(b);
    // The move hands b's reference to moved, so the count stays at 3 for t, a and moved.
    EXPECT_EQ(rec->strong, 3u);
    // The moved-from handle stays safe to query, assign and destroy.
    EXPECT_TRUE(b.is_main());
    // A moved-from handle turns into the main variant, which holds no counted reference.
    EXPECT_EQ(std::string(b.name()->ptr, b.name()->len), "main");
    EXPECT_EQ(b.id(), ht::Thread::from_raw(&ht::MAIN_THREAD_INFO).id());
    b = moved;
    // Assigning gives b a reference again, next to those of t, a and moved.
    EXPECT_EQ(rec->strong, 4u);
  }
  // The end of the block released a, b and moved, three of the four references.
  EXPECT_EQ(rec->strong, 1u);

  // into_raw / from_raw keep the reference; the raw pointer is the fields' address.
  ht::Thread copy = t;
  void* raw = std::move(copy).into_raw();
  EXPECT_EQ(raw, static_cast<void*>(&rec->data));
  // One reference belongs to t, the other now travels with the raw pointer, because into_raw gives
  // it up without releasing it.
  EXPECT_EQ(rec->strong, 2u);
  // from_raw takes over that reference instead of adding one, so each into_raw must be matched by
  // exactly one from_raw.
  ht::Thread back = ht::Thread::from_raw(raw);
  EXPECT_FALSE(back.is_main());
  EXPECT_EQ(back.id(), t.id());
  EXPECT_EQ(rec->strong, 2u);

  // The main variant is the static record and is never counted.
  ht::Thread main = ht::Thread::from_raw(&ht::MAIN_THREAD_INFO);
  EXPECT_TRUE(main.is_main());
  EXPECT_EQ(std::string(main.name()->ptr, main.name()->len), "main");
  EXPECT_STREQ(main.cname(), "main");
  ht::Thread main2 = main;
  EXPECT_EQ(std::move(main2).into_raw(), static_cast<void*>(&ht::MAIN_THREAD_INFO));
}

TEST(CurrentThread, ForeignThreadGetsUnnamedHandleOnce) {
  // A new pthread starts with an empty slot, whereas earlier tests may already have installed a
  // handle on the test's own thread.
  on_foreign_thread([] {
    EXPECT_TRUE(ht::try_current().is_none());
    // The id is fixed before the handle exists, and the handle that current() creates later must
    // carry the same one.
    ht::ThreadId id = ht::current_id();
    EXPECT_TRUE(ht::try_current().is_none()) << "current_id must not create a handle";
    ht::Thread a = ht::current();
    ht::Thread b = ht::current();
    EXPECT_EQ(a.as_raw(), b.as_raw());
    EXPECT_EQ(a.id(), id);
    EXPECT_TRUE(a.name().is_none());
    // The temporary handle from try_current is gone at the end of this statement, so it does not
    // add to the count below.
    EXPECT_EQ(ht::try_current()->as_raw(), a.as_raw());
    // The slot holds one reference, a and b one each.
    EXPECT_EQ(record_of(a)->strong, 3u);
  });
}

TEST(CurrentThread, SetCurrentRules) {
  // A fresh thread takes the handle and its id.
  on_foreign_thread([] {
    ht::Thread t = ht::Thread::new_(ht::ThreadId::new_(), "given");
    ht::ThreadId id = t.id();
    EXPECT_TRUE(ht::set_current(t).is_ok());
    EXPECT_EQ(ht::current_id(), id);
    EXPECT_EQ(ht::current().as_raw(), t.as_raw());
    // A second handle is refused and handed back.
    ht::Thread other = ht::Thread::new_unnamed(ht::ThreadId::new_());
    auto refused = ht::set_current(other);
    ASSERT_TRUE(refused.is_err());
    // The error holds the refused handle itself, shown by the equal address, so a caller does not
    // lose it.
    EXPECT_EQ(refused.error().as_raw(), other.as_raw());
  });
  // A thread that already has an id accepts only a handle with that id.
  on_foreign_thread([] {
    ht::ThreadId mine = ht::current_id();
    // A newly drawn id cannot equal mine, so this is refused. The refusal must leave the slot
    // empty, or the matching handle two lines below would be turned down as well.
    EXPECT_TRUE(ht::set_current(ht::Thread::new_unnamed(ht::ThreadId::new_())).is_err());
    EXPECT_TRUE(ht::try_current().is_none());
    EXPECT_TRUE(ht::set_current(ht::Thread::new_unnamed(mine)).is_ok());
    EXPECT_EQ(ht::current().id(), mine);
  });
}

// These are globals because a key destructor is a plain function that receives only the stored
// value. The addresses of the first two double as markers for the first and second round.
pthread_key_t LATE_KEY;
bool LATE_SAW_DESTROYED = false;
keel::u64 LATE_ID = 0;

TEST(CurrentThread, HandleReleasedAtExitButIdStays) {
  // Destructors run in rounds: re-arming once puts the second call after the library's
  // clean-up, whatever the order of the keys.
  ASSERT_EQ(pthread_key_create(&LATE_KEY,
                               [](void* v) {
                                 // First round: the value was cleared before this call, and
                                 // storing a non-null one again asks pthreads for another round.
                                 if (v == &LATE_KEY) {
                                   pthread_setspecific(LATE_KEY, &LATE_SAW_DESTROYED);
                                   return;
                                 }
                                 LATE_SAW_DESTROYED = ht::try_current().is_none() &&
                                                      ht::current_thread::CURRENT == ht::current_thread::DESTROYED;
                                 // The id must still be readable after the handle is gone.
                                 LATE_ID = ht::current_id().as_u64();
                               }),
            0);
  ht::Thread kept = ht::Thread::new_unnamed(ht::ThreadId::new_());
  on_foreign_thread([&] {
    ASSERT_TRUE(ht::set_current(kept).is_ok());
    EXPECT_EQ(record_of(kept)->strong, 2u);
    // The destructor runs at thread exit only if the key holds a non-null value.
    pthread_setspecific(LATE_KEY, &LATE_KEY);
  });
  // These globals are not atomic; the join inside on_foreign_thread puts the destructor's writes
  // before these reads.
  EXPECT_TRUE(LATE_SAW_DESTROYED);
  EXPECT_EQ(LATE_ID, kept.id().as_u64());
  EXPECT_EQ(record_of(kept)->strong, 1u) << "the slot's reference is released at thread exit";
  pthread_key_delete(LATE_KEY);
}

}  // namespace
