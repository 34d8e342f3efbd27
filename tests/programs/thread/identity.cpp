// Thread identity: the main thread's handle, foreign threads, names, ids and their failures.
#include <pthread.h>
#include <stdint.h>

#include "hesk/main.h"
#include "hesk/thread/mod.h"
#include "thread/thread_common.h"

using namespace thread_test;
namespace ht = hesk::thread;

namespace {

void print_name(const ht::Thread& t) {
  keel::Option<keel::Str> n = t.name();
  if (n.is_none()) {
    out("none");
    return;
  }
  (void)!::write(1, n->ptr, n->len);
}

void print_u64(unsigned long long v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%llu", v);
  out(buf);
}

void* foreign_thread(void*) {
  ht::Thread t = ht::current();
  print_name(t);
  out(t.id() == ht::current_id() && t.id().as_u64() != 1 ? " unique\n" : " duplicate\n");
  return nullptr;
}

void* busy_thread(void*) {
  ht::current_thread::CURRENT = ht::current_thread::BUSY;
  (void)ht::current();
  return nullptr;
}

// Key destructors run in rounds; re-arming once makes the second call come after the
// library's clean-up, whatever the keys' order.
pthread_key_t late_key;
void late_destructor(void* value) {
  if (value == &late_key) {
    pthread_setspecific(late_key, &late_key + 1);
    return;
  }
  (void)ht::current();
}
void* destroyed_thread(void*) {
  (void)ht::current();  // creates the handle, and the clean-up that runs before late_key's
  pthread_setspecific(late_key, &late_key);
  return nullptr;
}

void run_pthread(void* (*fn)(void*)) {
  pthread_t t;
  pthread_create(&t, nullptr, fn, nullptr);
  pthread_join(t, nullptr);
}

keel::Option<ht::ScopedJoinHandle<keel::Unit>> SELF;

int run() {
  if (is("main")) {
    ht::Thread t = ht::current();
    print_name(t);
    out(" ");
    print_u64(t.id().as_u64());
    out(t.is_main() && t.as_raw() == &ht::MAIN_THREAD_INFO ? " static\n" : " counted\n");
    auto child = ht::spawn([] { return ht::current().id().as_u64(); });
    keel::u64 cid = take(std::move(child).join());
    out("child ");
    print_u64(cid);
    out("\n");
  } else if (is("foreign")) {
    run_pthread(&foreign_thread);
  } else if (is("long_name")) {
    auto h = take(ht::Builder().name("abcdefghijklmnopqrst").spawn([] {
      char os[32] = {};
      pthread_getname_np(pthread_self(), os, sizeof os);
      out(os);
      out(" ");
      print_name(ht::current());
      out("\n");
    }));
    (void)std::move(h).join();
  } else if (is("nul_name")) {
    (void)ht::Builder().name(keel::Str("a\0b", 3)).spawn([] {});
  } else if (is("exhaust")) {
    ht::id_counter::COUNTER = UINT64_MAX - 1;
    print_u64(ht::ThreadId::new_().as_u64());
    out("\n");
    (void)ht::ThreadId::new_();
  } else if (is("busy")) {
    run_pthread(&busy_thread);
  } else if (is("destroyed")) {
    (void)ht::current();
    // The guard key never uses key 0 and gives it back, so take 0 first: late_key must come
    // after the guard key, whose destructor runs the clean-up.
    pthread_key_t key_zero;
    pthread_key_create(&key_zero, nullptr);
    pthread_key_create(&late_key, &late_destructor);
    run_pthread(&destroyed_thread);
  } else if (is("self_join")) {
    // The thread waits until its own handle is published, then joins itself. Its panic is
    // never collected, so the scope panics too.
    static volatile int ready = 0;
    ht::scope([](const ht::scoped::Scope& s) {
      SELF = s.spawn([] {
        while (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) ht::yield_now();
        ht::ScopedJoinHandle<keel::Unit> me = std::move(*SELF);
        SELF.reset();
        (void)std::move(me).join();
      });
      __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
    });
  }
  return 0;
}

}  // namespace

HESK_MAIN(run)
