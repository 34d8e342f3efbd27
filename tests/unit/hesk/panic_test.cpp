// Panic entry, counts, hooks and boundaries, observed in-process.
#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "alloc/boxed.h"
#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "hesk/panic.h"
#include "hesk/panic_report.h"
#include "hesk/sync/once.h"
#include "hesk/sys/sync/once/futex.h"
#include "hesk/thread/boxed_fn.h"
#include "keel/panicking.h"
#include "panic_unwind/imp.h"
#include "unit/expect_panic.h"

namespace {

using hesk::panic::PanicHookInfo;
namespace panic_count = hesk::panicking::panic_count;

std::string str(keel::Str s) { return std::string(s.ptr, s.len); }

// Installs a hook for the lifetime of the object, then restores the default.
struct ScopedHook {
  // Some of the hooks capture test locals by reference. Those locals must be declared before the
  // ScopedHook, so that the hook is removed before they are destroyed.
  template <class F>
  explicit ScopedHook(F&& f) {
    hesk::panic::set_hook(static_cast<F&&>(f));
  }
  // Keep the object outside the closure that panics: take_hook panics on a panicking thread, and a
  // panic leaving this noexcept destructor would end the process.
  ~ScopedHook() { (void)hesk::panic::take_hook(); }
};

TEST(Panic, ConstantMessageTravelsAsStringView) {
  bool saw_str = false;
  // The payload type is checked here inside the hook and again on the caught error, because a
  // constant message must not turn into an owned string between the two.
  ScopedHook h([&](const PanicHookInfo& info) { saw_str = info.payload.is<keel::Str>(); });
  auto r = hesk::panic::catch_unwind([] { keel::panicking::panic("boom"); });
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(saw_str);
  EXPECT_TRUE(r.error().is<keel::Str>());
  EXPECT_EQ(str(hesk::panic::payload_as_str(r.error())), "boom");
}

// Counts how often the message was rendered.
int RENDERS = 0;
const int ANY_VALUE = 0;
// Each call is one rendering of the argument, so RENDERS shows whether the message was formatted
// again for a second reader.
keel::fmt::Result counted(const void*, keel::fmt::Formatter* f) {
  ++RENDERS;
  return f->write_str("rendered");
}

// The arrays live in this frame, which the unwind destroys. The message stays readable after
// catch_unwind because it is rendered into an owned alloc::String while the frame still exists.
// One piece and one argument give "message " followed by "rendered".
[[noreturn]] void formatted_panic() {
  keel::Str pieces[1] = {"message "};
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&ANY_VALUE, &counted)};
  keel::panicking::panic_fmt(keel::fmt::Arguments{pieces, 1, args, 1, nullptr, 0});
}

// The hook and the exception may both want the text. When the hook reads it first, the exception
// has to reuse that rendering; when the hook ignores it, the exception alone needs one. RENDERS
// must be 1 on both paths.
TEST(Panic, FormattedMessageRendersAtMostOnce) {
  struct Case {
    const char* name;
    bool hook_reads_payload;
  } cases[] = {{"hook reads, exception takes", true}, {"only the exception takes", false}};
  for (const Case& c : cases) {
    RENDERS = 0;
    std::string seen;
    ScopedHook h([&](const PanicHookInfo& info) {
      if (c.hook_reads_payload) seen = str(hesk::panic::payload_as_str(info));
    });
    auto r = hesk::panic::catch_unwind(formatted_panic);
    ASSERT_TRUE(r.is_err()) << c.name;
    EXPECT_EQ(RENDERS, 1) << c.name;
    EXPECT_TRUE(r.error().is<alloc::String>()) << c.name;
    EXPECT_EQ(str(hesk::panic::payload_as_str(r.error())), "message rendered") << c.name;
    if (c.hook_reads_payload) EXPECT_EQ(seen, "message rendered") << c.name;
  }
}

TEST(Panic, NonStringPayload) {
  std::string display;
  ScopedHook h([&](const PanicHookInfo& info) {
    std::string s;
    // A hand-made text sink: its one callback appends the bytes to the string behind p, and the
    // other function slots stay null.
    keel::fmt::WriteVTable vt{nullptr, 0, 1,
                              [](void* p, const char* b, size_t n) {
                                static_cast<std::string*>(p)->append(b, n);
                                return keel::fmt::OK;
                              },
                              nullptr, nullptr};
    keel::fmt::Formatter f(&s, &vt);
    (void)hesk::panic::fmt_panic_hook_info(&info, &f);
    display = s;
  });
  keel::panic::Location loc{"here.cpp", 7, 9};
  // The location is passed explicitly, so the displayed text does not depend on where this call
  // sits in the file.
  auto r = hesk::panic::catch_unwind([&] { hesk::panic_any(3.5, loc); });
  ASSERT_TRUE(r.is_err());
  ASSERT_TRUE(r.error().is<double>());
  EXPECT_EQ(*r.error().downcast_ref<double>(), 3.5);
  // A payload that is neither kind of string has no text. payload_as_str falls back to a
  // placeholder, while the hook display leaves the message out and ends after the location.
  EXPECT_EQ(str(hesk::panic::payload_as_str(r.error())), "Box<dyn Any>");
  EXPECT_EQ(display, "panicked at here.cpp:7:9");
}

TEST(Panic, CountsDuringAndAfterAPanic) {
  struct Seen {
    bool panicking = false;
    keel::usize count = 0;
  } in_hook, in_dtor;
  // The destructor samples the state while the stack unwinds, after the hook has run and before
  // catch_unwind returns.
  struct Probe {
    Seen* out;
    ~Probe() { *out = Seen{hesk::thread::panicking(), panic_count::get_count()}; }
  };
  ScopedHook h([&](const PanicHookInfo&) { in_hook = Seen{hesk::thread::panicking(), panic_count::get_count()}; });
  EXPECT_FALSE(hesk::thread::panicking());
  auto r = hesk::panic::catch_unwind([&] {
    Probe p{&in_dtor};
    keel::panicking::panic("counted");
  });
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(in_hook.panicking);
  EXPECT_EQ(in_hook.count, 1u);
  EXPECT_TRUE(in_dtor.panicking);
  EXPECT_EQ(in_dtor.count, 1u);
  EXPECT_FALSE(hesk::thread::panicking());
  // The count must be lowered once the panic is caught. Left at 1, the thread would still look as
  // if it were panicking, and set_hook and take_hook would be refused.
  EXPECT_EQ(panic_count::get_count(), 0u);
  EXPECT_EQ(__atomic_load_n(&panic_count::GLOBAL_PANIC_COUNT, __ATOMIC_RELAXED), 0u);
}

TEST(Panic, NestedBoundaries) {
  ScopedHook h([](const PanicHookInfo&) {});
  auto outer = hesk::panic::catch_unwind([] {
    // The inner boundary finishes its panic completely: the count is back at 0 while the outer
    // closure still runs, so "outer" starts as a fresh panic and not as a nested one.
    auto inner = hesk::panic::catch_unwind([] { keel::panicking::panic("inner"); });
    EXPECT_EQ(panic_count::get_count(), 0u);
    EXPECT_EQ(str(hesk::panic::payload_as_str(inner.error())), "inner");
    keel::panicking::panic("outer");
  });
  EXPECT_EQ(str(hesk::panic::payload_as_str(outer.error())), "outer");
  auto value = hesk::panic::catch_unwind([] { return alloc::String::from("kept"); });
  ASSERT_TRUE(value.is_ok());
  EXPECT_EQ(str(value.value().as_str()), "kept");
}

TEST(Panic, ResumeUnwindKeepsThePayloadAndSkipsTheHook) {
  int hook_calls = 0;
  ScopedHook h([&](const PanicHookInfo&) { ++hook_calls; });
  auto first = hesk::panic::catch_unwind([] { hesk::panic_any(alloc::String::from("payload")); });
  ASSERT_TRUE(first.is_err());
  // The address is saved before the error is moved away. Finding the same address at the second
  // boundary shows that the payload was handed on and not copied.
  const void* data = first.error().raw().data;
  auto second = hesk::panic::catch_unwind([&] { hesk::panic::resume_unwind(std::move(first.error())); });
  ASSERT_TRUE(second.is_err());
  EXPECT_EQ(second.error().raw().data, data);
  EXPECT_EQ(str(hesk::panic::payload_as_str(second.error())), "payload");
  // The one call came from panic_any; resume_unwind unwinds again without calling the hook.
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(panic_count::get_count(), 0u);
}

TEST(Hooks, TakeHookReturnsTheInstalledCallable) {
  hesk::panic::set_hook([](const PanicHookInfo&) {});
  hesk::panic::Hook taken = hesk::panic::take_hook();
  const void* data = taken.data();
  hesk::panic::set_hook(std::move(taken));
  hesk::panic::Hook again = hesk::panic::take_hook();
  EXPECT_EQ(again.data(), data);
  // Nothing installed now: the default comes back as a hook without storage.
  hesk::panic::Hook dflt = hesk::panic::take_hook();
  EXPECT_NE(dflt.data(), data);
}

TEST(Hooks, OldHookIsDroppedOutsideTheLock) {
  // The first hook's destructor looks at the hook lock and uses the hook functions; dropping it
  // under the lock would find the lock taken (and the call would deadlock).
  struct Seen {
    bool dropped = false;
    bool lock_free = false;
    // into_raw gives up ownership, so this pair must be wrapped in a Hook again, as the test does
    // below, for the callable to be destroyed.
    hesk::panicking::RawHook taken{nullptr, nullptr};
  } seen;
  struct Reentrant {
    Seen* seen;
    Reentrant(Seen* s) : seen(s) {}
    // Clears the source, so objects left behind by moves do nothing when destroyed and the last
    // owner alone reports the drop.
    Reentrant(Reentrant&& o) noexcept : seen(o.seen) { o.seen = nullptr; }
    ~Reentrant() {
      if (!seen) return;
      seen->dropped = true;
      // try_read fails if set_hook still holds the lock for writing. The early return then lets
      // the test fail at the lock_free check instead of hanging in take_hook.
      seen->lock_free = hesk::panicking::HOOK.lock.try_read();
      if (!seen->lock_free) return;
      // The read lock has to be released first, since take_hook needs the same lock.
      hesk::panicking::HOOK.lock.read_unlock();
      seen->taken = hesk::panic::take_hook().into_raw();
    }
    void operator()(const PanicHookInfo&) const {}
  };
  hesk::panic::set_hook(Reentrant(&seen));
  int second_calls = 0;
  // Replacing the first hook runs its destructor within this call, and that destructor takes the
  // new hook straight out again.
  hesk::panic::set_hook([&second_calls](const PanicHookInfo&) { ++second_calls; });
  EXPECT_TRUE(seen.dropped);
  EXPECT_TRUE(seen.lock_free);
  // The destructor ran after the swap: what it took back out is the second hook.
  ASSERT_NE(seen.taken.data, nullptr);
  hesk::panic::set_hook(hesk::panic::Hook(seen.taken));
  (void)hesk::panic::catch_unwind([] { keel::panicking::panic("to the second hook"); });
  EXPECT_EQ(second_calls, 1);
  (void)hesk::panic::take_hook();
}

// Program state whose destructor panics (declared noexcept(false), as such a destructor must
// be in C++). The library's owners of program callables let that panic unwind to the caller.
struct Bomb {
  bool armed = true;
  Bomb() = default;
  // Disarms the source, so a Bomb moved through several holders panics once, in the destructor of
  // the last one.
  Bomb(Bomb&& o) noexcept : armed(o.armed) { o.armed = false; }
  ~Bomb() noexcept(false) {
    if (armed) keel::panicking::panic("dropped a bomb");
  }
};

TEST(Drops, PanicsOfDroppedProgramCallablesUnwind) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"boxed callable", [] { auto f = hesk::thread::boxed_fn::BoxFnOnce<void()>::make([b = Bomb()] {}); }},
      {"boxed callable, assigned over",
       [] {
         auto f = hesk::thread::boxed_fn::BoxFnOnce<void()>::make([b = Bomb()] {});
         // The assignment destroys the old callable, and the panic leaves from here. f is
         // destroyed during that unwind, so it must not drop the old callable again: a second
         // panic at that point would end the process.
         f = hesk::thread::boxed_fn::BoxFnOnce<void()>();
       }},
      {"vector element",
       [] {
         alloc::Vec<Bomb> v;
         v.push(Bomb());
       }},
      {"boxed value", [] { auto b = alloc::Box<Bomb>::make(); }},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.run);
    EXPECT_TRUE(rec.panicked) << c.what;
    EXPECT_EQ(rec.message, "dropped a bomb") << c.what;
  }
  // A hook is checked apart from the table because it first passes through set_hook and take_hook.
  // Moving it into a local then makes its destructor run inside capture_panic.
  hesk::panic::set_hook([b = Bomb()](const PanicHookInfo&) {});
  hesk::panic::Hook taken = hesk::panic::take_hook();
  hesk_test::PanicRecord rec = hesk_test::capture_panic([&] { hesk::panic::Hook dropped = std::move(taken); });
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(rec.message, "dropped a bomb");
}

TEST(Hooks, RefusedWhilePanicking) {
  int drops = 0;
  struct Counted {
    int* drops;
    Counted(int* d) : drops(d) {}
    // A moved-from object no longer counts, so drops goes up once for the callable however often
    // it is moved.
    Counted(Counted&& o) noexcept : drops(o.drops) { o.drops = nullptr; }
    ~Counted() {
      if (drops) ++*drops;
    }
    void operator()(const PanicHookInfo&) const {}
  };
  std::string set_msg, take_msg;
  struct Attempt {
    int* drops;
    std::string* set_msg;
    std::string* take_msg;
    // Runs while "first" unwinds, so both calls are made on a panicking thread. Each has its own
    // catch_unwind, because a panic leaving this destructor would end the process.
    ~Attempt() {
      auto s = hesk::panic::catch_unwind([&] { hesk::panic::set_hook(Counted(drops)); });
      *set_msg = s.is_err() ? str(hesk::panic::payload_as_str(s.error())) : "";
      auto t = hesk::panic::catch_unwind([] { (void)hesk::panic::take_hook(); });
      *take_msg = t.is_err() ? str(hesk::panic::payload_as_str(t.error())) : "";
    }
  };
  int installed_calls = 0;
  ScopedHook h([&](const PanicHookInfo&) { ++installed_calls; });
  auto r = hesk::panic::catch_unwind([&] {
    Attempt a{&drops, &set_msg, &take_msg};
    keel::panicking::panic("first");
  });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(set_msg, "cannot modify the panic hook from a panicking thread");
  EXPECT_EQ(take_msg, "cannot modify the panic hook from a panicking thread");
  EXPECT_EQ(drops, 1);
  // The installed hook saw all three panics and is still installed.
  EXPECT_EQ(installed_calls, 3);
  (void)hesk::panic::catch_unwind([] { keel::panicking::panic("again"); });
  // The first three calls were for "first", the refused set_hook and the refused take_hook. The
  // fourth shows that neither attempt removed the hook.
  EXPECT_EQ(installed_calls, 4);
}

TEST(FrontEnd, FormattedPanicsAndAssertions) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
    bool constant;  // carried as a string view
  };
  int x = 5;
  keel::Str s = "str";
  // "{:>4}" pads 5 to three spaces and the digit, and the separator before it makes four spaces.
  // Messages without arguments stay string views even when braces are unescaped or a prefix is
  // joined on, as in "not implemented: later"; an argument makes the payload an owned string.
  const Case cases[] = {
      {"panic without arguments", [] { hesk::panic::panic<"plain">(); }, "plain", true},
      {"panic with arguments", [&] { hesk::panic::panic<"x = {}, {:?}, {:>4}">(x, s, x); }, "x = 5, \"str\",    5", false},
      {"braces only", [] { hesk::panic::panic<"{{}}">(); }, "{}", true},
      {"unreachable", [] { hesk::unreachable(); }, "internal error: entered unreachable code", true},
      {"unreachable with message", [&] { hesk::unreachable<"x = {}">(x); },
       "internal error: entered unreachable code: x = 5", false},
      {"todo", [] { hesk::todo(); }, "not yet implemented", true},
      {"unimplemented with message", [] { hesk::unimplemented<"later">(); }, "not implemented: later", true},
      {"assert_true", [&] { hesk::assert_true<"x was {}">(x == 4, x); }, "x was 5", false},
      {"assert macro", [&] { HESK_ASSERT(x < 3); }, "assertion failed: x < 3", true},
      {"assert_eq", [&] { hesk::assert_eq(x, 4); }, "assertion `left == right` failed\n  left: 5\n right: 4", false},
      {"assert_eq with message", [&] { hesk::assert_eq<"because {}">(x, 4, s); },
       "assertion `left == right` failed: because str\n  left: 5\n right: 4", false},
      {"assert_ne", [&] { hesk::assert_ne(s, keel::Str("str")); },
       "assertion `left != right` failed\n  left: \"str\"\n right: \"str\"", false},
  };
  for (const Case& c : cases) {
    bool is_str = false;
    // The inner boundary looks at the payload type, then resume_unwind passes the payload on so
    // that capture_panic can record its message. The hook is not called again for it.
    hesk_test::PanicRecord rec = hesk_test::capture_panic([&] {
      auto r = hesk::panic::catch_unwind(c.raise);
      if (r.is_err()) {
        is_str = r.error().is<keel::Str>();
        hesk::panic::resume_unwind(std::move(r.error()));
      }
    });
    EXPECT_TRUE(rec.panicked) << c.name;
    EXPECT_EQ(rec.message, c.message) << c.name;
    EXPECT_EQ(is_str, c.constant) << c.name;
    // The report must name the file of the failing call, not the header in which the check is
    // written.
    EXPECT_NE(rec.report.find("panic_test.cpp:"), std::string::npos) << c.name << ": " << rec.report;
  }
  // Passing checks do nothing.
  hesk::assert_eq(x, 5);
  hesk::assert_ne(x, 6);
  hesk::assert_true<"never">(true);
  HESK_ASSERT(x == 5);
}

// The formatted forms take any number of arguments and report the line that calls them.
TEST(FrontEnd, FormattedFormsTakeManyArgumentsAndKeepTheCallerLine) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    // Filled from __LINE__ in the table, so each call must stay on the same source line as its
    // __LINE__. Wrapping an entry between the two breaks the check.
    int line;
    std::string message;
  };
  int a = 1;
  keel::Str s = "s";
  const Case cases[] = {
      {"panic", [&] { hesk::panic::panic<"{}{}{}{}{}{}{}{}{}{:?}">(a, 2, 3, 4, 5, 6, 7, 8, 9, s); }, __LINE__,
       "123456789\"s\""},
      {"todo", [&] { hesk::todo<"{} {} {} {} {} {} {} {} {}">(a, a, a, a, a, a, a, a, a); }, __LINE__,
       "not yet implemented: 1 1 1 1 1 1 1 1 1"},
      {"assert_true", [&] { hesk::assert_true<"{}{}{}{}{}{}{}{}{}">(a == 2, 9, 8, 7, 6, 5, 4, 3, 2, 1); }, __LINE__,
       "987654321"},
      {"assert_eq", [&] { hesk::assert_eq<"{}{}{}{}{}{}{}{}{}">(a, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9); }, __LINE__,
       "assertion `left == right` failed: 123456789\n  left: 1\n right: 2"},
      {"assert_ne", [&] { hesk::assert_ne<"{}{}{}{}{}{}{}{}{}">(s, s, 1, 2, 3, 4, 5, 6, 7, 8, 9); }, __LINE__,
       "assertion `left != right` failed: 123456789\n  left: \"s\"\n right: \"s\""},
  };
  for (const Case& c : cases) {
    hesk_test::PanicRecord rec = hesk_test::capture_panic(c.raise);
    EXPECT_TRUE(rec.panicked) << c.name;
    EXPECT_EQ(rec.message, c.message) << c.name;
    // The closing colon keeps a line number from matching the start of a longer one, as 34 would
    // match 342.
    EXPECT_NE(rec.report.find("panic_test.cpp:" + std::to_string(c.line) + ":"), std::string::npos)
        << c.name << ": " << rec.report;
  }
  hesk::assert_eq<"{}{}{}{}{}{}{}{}{}">(a, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9);
}

// The call sites of one file share one copy of its name.
TEST(FrontEnd, FormattedCallSitesShareTheirFileName) {
  // The hook fills these two slots by index, so no more than two panics may happen while it is
  // installed.
  const char* names[2] = {};
  int n = 0;
  ScopedHook h([&](const PanicHookInfo& info) { names[n++] = info.location->file.data(); });
  (void)hesk::panic::catch_unwind([] { hesk::panic::panic<"first {}">(1); });
  (void)hesk::panic::catch_unwind([] { hesk::assert_true<"second">(false); });
  ASSERT_EQ(n, 2);
  // Compares the pointers and not the text: equal names stored at two addresses would fail.
  EXPECT_EQ(names[0], names[1]);
}

TEST(CheckMessages, OsStringSlicing) {
  const keel::u8 bytes[] = {'h', 0xC3, 0xA9, 0xFF};
  hesk::ffi::OsStr s{keel::Bytes(bytes, sizeof bytes)};
  hesk_test::PanicRecord reversed = hesk_test::capture_panic([&] { hesk::sys_common::wtf8::slice_error_fail(s, 3, 1); });
  EXPECT_EQ(reversed.message, "assertion failed: begin <= end");
  // Offset 2 falls inside the two-byte character at offsets 1 and 2. The message quotes the whole
  // string in debug form, where that character stays as it is and the invalid byte is escaped.
  hesk_test::PanicRecord inside = hesk_test::capture_panic([&] { hesk::sys_common::wtf8::slice_error_fail(s, 2, 3); });
  EXPECT_EQ(inside.message, "index 2 and/or 3 in `\"h\xC3\xA9\\xFF\"` do not lie on character boundary");
  EXPECT_NE(inside.report.find("panic_test.cpp:"), std::string::npos);
}

// A panic unwinding through the library's own frames runs their cleanups: the one-time gate's
// completion guard marks it poisoned on the way out.
TEST(Unwinding, LibraryFramesRunCleanups) {
  ScopedHook h([](const PanicHookInfo&) {});
  hesk::sync::Once once;
  auto r = hesk::panic::catch_unwind([&] { once.call_once([] { keel::panicking::panic("in once"); }); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(str(hesk::panic::payload_as_str(r.error())), "in once");
  // The whole state word is compared, so no other bit may remain set beside the poisoned state.
  EXPECT_EQ(once.inner().state_and_queued.load(), hesk::sys::sync::once::futex::POISONED);
  HESK_EXPECT_PANIC(once.call_once([] {}), "Once instance has previously been poisoned");
}

}  // namespace

// `*` on None reports the line that applies it, found through the test binary's debug
// information; while this thread holds the backtrace lock (a check failing inside a report)
// the lookup is skipped and the operator's own line is reported, without waiting on the lock.
TEST(FrontEnd, DerefOfNoneReportsTheCallerLine) {
  keel::Option<int> none;
  volatile int sink = 0;
  // Refers to the next source line, so the statement with the dereference must stay directly
  // below.
  const int line = __LINE__ + 1;
  hesk_test::PanicRecord rec = hesk_test::capture_panic([&] { sink = *none; });
  EXPECT_EQ(rec.message, "called `Option::unwrap()` on a `None` value");
  EXPECT_NE(rec.report.find("panic_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << rec.report;

  // The guard lives inside the closure: the lock is held when the check fails and is released when
  // the unwind destroys the guard.
  hesk_test::PanicRecord held = hesk_test::capture_panic([&] {
    hesk::sys::backtrace::BacktraceLock guard = hesk::sys::backtrace::lock();
    sink = *none;
  });
  EXPECT_EQ(held.message, "called `Option::unwrap()` on a `None` value");
  EXPECT_NE(held.report.find("keel/option.h:"), std::string::npos) << held.report;
  (void)sink;
}
