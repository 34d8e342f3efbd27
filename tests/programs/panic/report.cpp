// Panic reports, hooks, abort paths and exit codes of a whole program.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hesk/io/stdio.h"
#include "hesk/main.h"
#include "hesk/panic.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/thread/builder.h"
#include "keel/panicking.h"
#include "panic_unwind/imp.h"

namespace {

// Goes to descriptor 1 without buffering, so the text is already out if the process aborts right
// after.
void out(const char* s) { (void)!::write(1, s, strlen(s)); }

// Leaves a trace when destroyed, which shows whether unwinding ran the destructors and in what
// order.
struct Noisy {
  const char* name;
  ~Noisy() {
    out("drop ");
    out(name);
    out("\n");
  }
};

// A payload whose destruction panics (a moved-from one stays quiet).
struct PanicOnDrop {
  bool armed = true;
  PanicOnDrop() = default;
  // Moving disarms the source, so of all the copies made on the way into a payload only the last
  // holder panics.
  PanicOnDrop(PanicOnDrop&& o) noexcept : armed(o.armed) { o.armed = false; }
  // Destructors are noexcept by default; without noexcept(false) the panic could not leave this
  // one and std::terminate would run instead.
  ~PanicOnDrop() noexcept(false) {
    if (armed) keel::panicking::panic("drop boom");
  }
};

// What compiled code does around a destructor that runs during unwinding: a panic escaping it
// becomes the non-unwinding panic of a destructor during cleanup.
struct PanicsDuringCleanup {
  ~PanicsDuringCleanup() {
    auto r = hesk::panic::catch_unwind([] { keel::panicking::panic("second"); });
    if (r.is_err()) keel::panicking::panic_in_cleanup();
  }
};

// Installed as exception_cleanup in the hand-made exception below; its line of output shows that
// the cleanup was called.
void report_deleted(int, void*) { out("deleted\n"); }
// Its address is what counts: a distinct object cannot share an address with the library's own
// canary.
const keel::u8 OTHER_CANARY = 0;

// Passed straight to pthread_create, so no frame of hesk::thread stands between the panic and the
// start of the thread. There is no return statement because the panic never comes back.
void* panic_without_boundary(void*) { keel::panicking::panic("nobody catches this"); }

void silent_hook() { hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {}); }

// Runs the one case that the argument names. Cases that end in a panic have no return, since
// control leaves through the panic; a name that matches nothing falls through to the final return
// 0.
int run(const char* what) {
  if (!strcmp(what, "static")) keel::panicking::panic("boom");
  if (!strcmp(what, "formatted")) keel::panicking::panic_bounds_check(5, 3, HESK_CALLER);
  if (!strcmp(what, "non_string")) hesk::panic_any(42);
  if (!strcmp(what, "twice")) {
    // The first panic is caught and finished before the second starts, so the second is an
    // ordinary panic and not one raised during unwinding.
    auto r = hesk::panic::catch_unwind([] { keel::panicking::panic("first"); });
    out(r.is_err() ? "caught\n" : "returned\n");
    keel::panicking::panic("second");
  }
  if (!strcmp(what, "destructors")) {
    Noisy a{"outer"};
    // The lambda gives the inner object a frame of its own. Unwinding leaves that frame first, so
    // "drop inner" is printed before "drop outer".
    [] {
      Noisy b{"inner"};
      keel::panicking::panic("unwinding");
    }();
  }
  if (!strcmp(what, "threads")) {
    auto unnamed = hesk::thread::spawn([] { keel::panicking::panic("in a thread"); });
    // The panic stays inside its thread and comes back as the error of join, so this thread goes
    // on to the next spawn.
    out(std::move(unnamed).join().is_err() ? "unnamed: err\n" : "unnamed: ok\n");
    auto named = hesk::thread::Builder().name("worker").spawn([] { keel::panicking::panic("in worker"); });
    out(std::move(named.value()).join().is_err() ? "worker: err\n" : "worker: ok\n");
    return 0;
  }
  if (!strcmp(what, "nounwind")) keel::panicking::panic_nounwind("must not unwind");
  if (!strcmp(what, "cannot_unwind")) keel::panicking::panic_cannot_unwind();
  if (!strcmp(what, "hook_panics")) {
    hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) { keel::panicking::panic("hook boom"); });
    keel::panicking::panic("first");
  }
  if (!strcmp(what, "hook_panics_formatted")) {
    hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) { keel::panicking::panic_bounds_check(1, 0, HESK_CALLER); });
    keel::panicking::panic("first");
  }
  if (!strcmp(what, "custom_hook")) {
    hesk::panic::set_hook([](const hesk::panic::PanicHookInfo& info) {
      // The text is a pointer with a length, not a C string, so it is written by length below and
      // not with out.
      keel::Str s = hesk::panic::payload_as_str(info);
      out("hook: ");
      (void)!::write(1, s.ptr, s.len);
      out(info.can_unwind ? " (unwinding)\n" : " (not unwinding)\n");
    });
    keel::panicking::panic("custom");
  }
  if (!strcmp(what, "take_default")) {
    // The hook handed out for the default prints the default report.
    hesk::panic::Hook h = hesk::panic::take_hook();
    keel::Str msg = "by hand";
    keel::panic::Location loc{"here.cpp", 1, 2};
    // Calls the hook as a plain function, without any panic. The payload is a pointer to msg
    // paired with the table for its type, so msg and loc must live until the call returns.
    h(hesk::panic::PanicHookInfo{{&msg, &keel::any::ANY_VTABLE<keel::Str>}, &loc, true, false});
    return 0;
  }
  if (!strcmp(what, "always_abort")) {
    // The hook prints so that the output tells whether a panic after always_abort still reaches
    // it.
    hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) { out("hook ran\n"); });
    hesk::panic::always_abort();
    keel::panicking::panic("boom");
  }
  if (!strcmp(what, "always_abort_resume")) {
    silent_hook();
    auto caught = hesk::panic::catch_unwind([] { keel::panicking::panic("before"); });
    hesk::panic::always_abort();
    // Resuming passes on the payload caught earlier and starts no new panic, so it is expected to
    // work even after always_abort. The text "before" proves that the same payload arrived.
    auto again = hesk::panic::catch_unwind([&] { hesk::panic::resume_unwind(std::move(caught.error())); });
    out(again.is_err() && hesk::panic::payload_as_str(again.error()) == "before" ? "resumed\n" : "lost\n");
    return 0;
  }
  if (!strcmp(what, "nested")) {
    // Must be constructed before the panic: its destructor then runs while "first" unwinds and
    // raises "second" in the middle of the cleanup.
    PanicsDuringCleanup guard;
    keel::panicking::panic("first");
  }
  if (!strcmp(what, "drop_payload_panics")) hesk::panic_any(PanicOnDrop{});
  if (!strcmp(what, "captured")) {
    // The report goes into the thread's sink, which is back in its slot afterwards.
    namespace stdio = hesk::io::stdio;
    stdio::LocalStream sink = stdio::LocalStream::make();
    (void)stdio::set_output_capture(sink.clone());
    (void)hesk::panic::catch_unwind([] { keel::panicking::panic("into the sink"); });
    keel::Option<stdio::LocalStream> back = stdio::set_output_capture(keel::None);
    // Compares the pointers, not the contents: the slot must hold the very sink installed above,
    // not an equal one.
    out(back.is_some() && back->get() == sink.get() ? "sink in place\n" : "sink lost\n");
    // The guard keeps the sink locked, and bytes refers into it, so it has to live until the write
    // is done.
    auto guard = std::move(sink->lock().value());
    alloc::Vec<keel::u8>& bytes = *guard;
    (void)!::write(1, bytes.data(), bytes.len());
    return 0;
  }
  if (!strcmp(what, "style_override")) {
    hesk::panic::set_backtrace_style(hesk::panic::BacktraceStyle::Off);
    keel::panicking::panic("overridden");
  }
  if (!strcmp(what, "style_cached")) {
    // The mode is decided at the first report; changing the environment later changes nothing.
    (void)hesk::panic::catch_unwind([] { keel::panicking::panic("first"); });
    // The last argument makes setenv replace an existing value, so the environment really differs
    // by the time of the second report.
    setenv("VORN_BACKTRACE", "full", 1);
    keel::panicking::panic("second");
  }
  // 0x1003 leaves a remainder of 3 when divided by 8, so it breaks the required alignment.
  if (!strcmp(what, "misaligned")) keel::panicking::panic_misaligned_pointer_dereference(8, 0x1003);
  if (!strcmp(what, "other_copy") || !strcmp(what, "foreign_class")) {
    // An object that reached a boundary: from another copy of the library (same class, other
    // canary), or from another language.
    panic_unwind::imp::Exception e{};
    // strcmp gives nonzero for a mismatch, so "foreign_class" takes the first string and
    // "other_copy" the second. memcpy with a fixed 8 is needed because the second has a zero byte
    // inside, where a string copy would stop.
    memcpy(&e.exception_class, strcmp(what, "other_copy") ? "OTHRLANG" : "QEL\0VORN", 8);
    e.exception_cleanup = &report_deleted;
    e.canary = &OTHER_CANARY;
    (void)__vorn_panic_cleanup(&e);
    return 0;
  }
  if (!strcmp(what, "no_boundary")) {
    pthread_t t;
    pthread_create(&t, nullptr, &panic_without_boundary, nullptr);
    pthread_join(t, nullptr);
    return 0;
  }
  if (!strcmp(what, "cpp_exception")) throw 7;
  if (!strcmp(what, "cpp_exception_in_catch_unwind")) {
    (void)hesk::panic::catch_unwind([] { throw 7; });
    return 0;
  }
  if (!strcmp(what, "cpp_catch_swallows")) {
    try {
      keel::panicking::panic("swallowed");
    } catch (...) {
      // The exception object is destroyed only when this handler ends, so the line is printed
      // before any cleanup of the panic.
      out("caught by C++\n");
    }
    return 0;
  }
  if (!strcmp(what, "cpp_catch_swallows_bad_payload")) {
    try {
      hesk::panic_any(PanicOnDrop{});
    } catch (...) {
      out("caught by C++\n");
    }
    return 0;
  }
  if (!strcmp(what, "cpp_catch_rethrows")) {
    try {
      keel::panicking::panic("rethrown");
    } catch (...) {
      out("caught by C++, rethrowing\n");
      // Sends the same exception on out of run, so the panic continues to the caller as if this
      // handler had only looked at it.
      throw;
    }
  }
  return 0;
}

int entry() {
  const keel::u8* const* argv = hesk::sys::pal::unix::args::raw_argv();
  // A case name is required: run hands this pointer to strcmp as it is.
  return run(reinterpret_cast<const char*>(argv[1]));
}

}  // namespace

HESK_MAIN(entry)
