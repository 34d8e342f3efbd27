// The panic handler: the payload kinds, counting, the hook and its lock, and the hand-over to
// the unwinder; also the boundary's cleanup entry and the abort entries of unwinding.
#include "hesk/panicking.h"

#include "alloc/string.h"
#include "hesk/panic_count.h"
#include "hesk/rt.h"
#include "hesk/src/sys/personality/caught.h"
#include "keel/fmt/num_fn.h"
#include "keel/panic/panic_info.h"
#include "keel/panicking.h"
#include "panic_unwind/imp.h"
#include "panic_unwind/internal/raise.h"

using keel::Option;
using keel::Str;
using keel::usize;
using keel::any::RawAnyRef;
using keel::any::RawBoxAny;
using keel::panic::Location;
using keel::panic::PanicPayloadRef;
using keel::panic::PanicPayloadVTable;

namespace hesk::panicking {

namespace {

keel::fmt::Result write_str_to(keel::fmt::Formatter* f, Str s) { return f->write_str(s); }

// Writes "<pieces>" straight to descriptor 2 (unbuffered, unlocked).
void print_str(Str s) { rt::rtprintpanic_str(s); }

// Writes the payload's display form to descriptor 2.
void print_payload(PanicPayloadRef payload) {
  keel::fmt::FormatArg arg = keel::fmt::FormatArg::from_value(
      &payload, [](const void* p, keel::fmt::Formatter* f) {
        return static_cast<const PanicPayloadRef*>(p)->fmt(f);
      });
  Str pieces[1] = {""};
  rt::rtprintpanic(keel::fmt::Arguments{pieces, 1, &arg, 1, nullptr, 0});
}

void print_location(const Location& loc) {
  keel::fmt::FormatArg arg = keel::fmt::FormatArg::from_value(&loc, &keel::panic::fmt_location);
  Str pieces[1] = {""};
  rt::rtprintpanic(keel::fmt::Arguments{pieces, 1, &arg, 1, nullptr, 0});
}

// ---- The three payload kinds of the library ----

// A constant message: carried as a string view, never rendered.
struct StaticStrPayload {
  Str msg;

  static keel::fmt::Result fmt(void* self, keel::fmt::Formatter* f) {
    return write_str_to(f, static_cast<StaticStrPayload*>(self)->msg);
  }
  static RawBoxAny take_box(void* self) { return alloc::box_any_raw(Str(static_cast<StaticStrPayload*>(self)->msg)); }
  static RawAnyRef get(void* self) {
    return RawAnyRef{&static_cast<StaticStrPayload*>(self)->msg, &keel::any::ANY_VTABLE<Str>};
  }
  static Option<Str> as_str(void* self) { return static_cast<StaticStrPayload*>(self)->msg; }
  static constexpr PanicPayloadVTable VTABLE{nullptr, sizeof(Str), alignof(Str), &fmt, &take_box, &get, &as_str};
};

static_assert(sizeof(Str) == 16 && alignof(Str) == 8, "the boxed string view is 16 bytes, 8-aligned");
static_assert(sizeof(alloc::String) == 24 && alignof(alloc::String) == 8, "the boxed string is 24 bytes, 8-aligned");

// A formatted message: rendered at most once, when the hook or the exception first asks.
struct FormatStringPayload {
  const keel::fmt::Arguments* inner;
  bool rendered = false;
  alloc::String string;

  void fill() {
    if (rendered) return;
    alloc::String s;
    (void)keel::fmt::write(&s, &alloc::String::WRITE_VTABLE, inner);
    string = static_cast<alloc::String&&>(s);
    rendered = true;
  }
  static keel::fmt::Result fmt(void* self, keel::fmt::Formatter* f) {
    FormatStringPayload* p = static_cast<FormatStringPayload*>(self);
    if (p->rendered) return write_str_to(f, p->string.as_str());
    return f->write_fmt(*p->inner);
  }
  static RawBoxAny take_box(void* self) {
    FormatStringPayload* p = static_cast<FormatStringPayload*>(self);
    p->fill();
    alloc::String taken = static_cast<alloc::String&&>(p->string);
    p->string = alloc::String();
    return alloc::box_any_raw(static_cast<alloc::String&&>(taken));
  }
  static RawAnyRef get(void* self) {
    FormatStringPayload* p = static_cast<FormatStringPayload*>(self);
    p->fill();
    return RawAnyRef{&p->string, &keel::any::ANY_VTABLE<alloc::String>};
  }
  static constexpr PanicPayloadVTable VTABLE{nullptr, 0, 1, &fmt, &take_box, &get, &keel::panic::payload_no_str};
};

// A payload being re-raised: the box travels as it is.
struct RewrapBox {
  RawBoxAny box;

  static keel::fmt::Result fmt(void*, keel::fmt::Formatter* f) { return write_str_to(f, "Box<dyn Any>"); }
  static RawBoxAny take_box(void* self) {
    RewrapBox* r = static_cast<RewrapBox*>(self);
    RawBoxAny out = r->box;
    // Zero-sized: the placeholder pointer only has to be non-null and aligned.
    r->box = RawBoxAny{reinterpret_cast<void*>(usize(1)), &keel::any::EMPTY_VTABLE};
    return out;
  }
  static RawAnyRef get(void* self) { return static_cast<RewrapBox*>(self)->box.as_ref(); }
  static constexpr PanicPayloadVTable VTABLE{nullptr, sizeof(RawBoxAny), alignof(RawBoxAny), &fmt, &take_box, &get,
                                             &keel::panic::payload_no_str};
};

// ---- The hook lock ----
// Read access while a hook runs. Readers never poison the lock.
struct HookReadGuard {
  HookReadGuard() { HOOK.lock.read(); }
  ~HookReadGuard() { HOOK.lock.read_unlock(); }
};

// Write access to the hook; the lock is poisoned on release if a panic started meanwhile.
struct HookWriteGuard {
  sync::poison::Guard poison = HOOK.poison.guard();
  HookWriteGuard() { HOOK.lock.write(); }
  ~HookWriteGuard() {
    HOOK.poison.done(poison);
    HOOK.lock.write_unlock();
  }
};

// The hook that take_hook hands out in place of the default: zero-sized, runs the report.
void default_hook_drop(void*) {}
void default_hook_call(const void*, const PanicHookInfo* info) { default_hook(*info); }
void default_hook_call_mut(void*, const PanicHookInfo* info) { default_hook(*info); }
constexpr HookVTable DEFAULT_HOOK_VTABLE{&default_hook_drop, 0, 1, &default_hook_call_mut, &default_hook_call_mut,
                                         &default_hook_call};

void drop_raw_hook(RawHook hook) {
  if (hook.is_default()) return;
  // The storage is freed also when the callable's destructor panics.
  struct Free {
    RawHook hook;
    ~Free() {
      if (hook.vtable->size != 0) __vorn_dealloc(hook.data, hook.vtable->size, hook.vtable->align);
    }
  } storage{hook};
  hook.vtable->drop(hook.data);
}

}  // namespace

constinit HookLock HOOK{{}, {}, RawHook{nullptr, nullptr}};

namespace {

// The unwinder refused to start: nothing can catch this panic.
[[noreturn]] HESK_COLD void failed_to_initiate(keel::u32 code) {
  keel::fmt::FormatArg arg = keel::fmt::FormatArg::from_value(&code, [](const void* v, keel::fmt::Formatter* f) {
    usize n = *static_cast<const keel::u32*>(v);
    return keel::fmt::num::display_usize(&n, f);
  });
  Str pieces[1] = {"failed to initiate panic, error "};
  rt::rtabort_fmt(keel::fmt::Arguments{pieces, 1, &arg, 1, nullptr, 0});
}

[[noreturn]] HESK_ALWAYS_INLINE void start_unwinding(PanicPayloadRef payload) {
  failed_to_initiate(panic_unwind::imp::raise_panic(payload));
}

// The body of vorn_panic_with_hook, inlined into the panic handler's own frame.
[[noreturn]] HESK_ALWAYS_INLINE void panic_with_hook(PanicPayloadRef payload, const Location& location,
                                                     bool can_unwind, bool force_no_backtrace) {
  Option<panic_count::MustAbort> must_abort = panic_count::increase(true);
  if (must_abort.is_some()) {
    if (*must_abort == panic_count::MustAbort::AlwaysAbort) {
      print_str("aborting due to panic at ");
      print_location(location);
      print_str(":\n");
      print_payload(payload);
      print_str("\n");
    } else {
      print_str("panicked at ");
      print_location(location);
      print_str(":\n");
      Option<Str> s = payload.as_str();
      if (s.is_some()) print_str(*s);
      print_str("\nthread panicked while processing panic. aborting.\n");
    }
    sys::pal::unix::abort_internal();
  }

  {
    HookReadGuard guard;
    PanicHookInfo info{payload.get(), &location, can_unwind, force_no_backtrace};
    RawHook hook = HOOK.hook;
    if (hook.is_default()) default_hook(info);
    else hook.vtable->call(hook.data, &info);
  }

  panic_count::finished_panic_hook();
  if (!can_unwind) {
    print_str("thread caused non-unwinding panic. aborting.\n");
    sys::pal::unix::abort_internal();
  }
  start_unwinding(payload);
}

}  // namespace

void vorn_panic_with_hook(PanicPayloadRef payload, const Location& location, bool can_unwind,
                          bool force_no_backtrace) {
  panic_with_hook(payload, location, can_unwind, force_no_backtrace);
}

void vorn_panic_without_hook(RawBoxAny payload) {
  (void)panic_count::increase(false);
  RewrapBox rewrap{payload};
  start_unwinding(PanicPayloadRef{&rewrap, &RewrapBox::VTABLE});
}

Str payload_as_str(RawAnyRef payload) {
  if (const Str* s = payload.downcast_ref<Str>()) return *s;
  if (const alloc::String* s = payload.downcast_ref<alloc::String>()) return s->as_str();
  return "Box<dyn Any>";
}

void set_hook(RawHook hook, const Location& loc) {
  if (thread::panicking()) {
    drop_raw_hook(hook);
    keel::panicking::panic("cannot modify the panic hook from a panicking thread", loc);
  }
  RawHook old;
  {
    HookWriteGuard guard;
    old = HOOK.hook;
    HOOK.hook = hook;
  }
  drop_raw_hook(old);
}

RawHook take_hook(const Location& loc) {
  if (thread::panicking()) keel::panicking::panic("cannot modify the panic hook from a panicking thread", loc);
  RawHook old;
  {
    HookWriteGuard guard;
    old = HOOK.hook;
    HOOK.hook = RawHook{nullptr, nullptr};
  }
  if (old.is_default()) return RawHook{reinterpret_cast<void*>(usize(1)), &DEFAULT_HOOK_VTABLE};
  return old;
}

void drop_hook(RawHook hook) { drop_raw_hook(hook); }

namespace try_ {
RawBoxAny cleanup(void* exception) {
  RawBoxAny payload = __vorn_panic_cleanup(exception);
  panic_count::decrease();
  return payload;
}
}  // namespace try_

namespace detail {

void* try_call(void (*fn)(void*), void* data) {
  try {
    fn(data);
  } catch (...) {
    return sys::personality::take_caught_exception();
  }
  return nullptr;
}

void drop_payload_cannot_unwind(RawBoxAny payload) {
  void* caught = try_call([](void* p) { alloc::drop_raw_box_any(*static_cast<RawBoxAny*>(p)); }, &payload);
  if (caught != nullptr) keel::panicking::panic_cannot_unwind();
}

}  // namespace detail

}  // namespace hesk::panicking

namespace hesk::panic {

keel::fmt::Result fmt_panic_hook_info(const void* p, keel::fmt::Formatter* f) {
  const PanicHookInfo& info = *static_cast<const PanicHookInfo*>(p);
  if (f->write_str("panicked at ").is_err()) return keel::fmt::ERR;
  if (keel::panic::fmt_location(info.location, f).is_err()) return keel::fmt::ERR;
  const Str* s = info.payload.downcast_ref<Str>();
  Str text;
  if (s) {
    text = *s;
  } else if (const alloc::String* owned = info.payload.downcast_ref<alloc::String>()) {
    text = owned->as_str();
  } else {
    return keel::fmt::OK;
  }
  if (f->write_str(":\n").is_err()) return keel::fmt::ERR;
  return f->write_str(text);
}

void always_abort() { panicking::panic_count::set_always_abort(); }

void resume_unwind(RawBoxAny payload) { panicking::vorn_panic_without_hook(payload); }

}  // namespace hesk::panic

extern "C" {
void vorn_panic(PanicPayloadRef payload) { hesk::panicking::start_unwinding(payload); }
}

// ---- The entry from the foundation layer ----

// The panic handler proper, in the frame at which short backtraces stop: everything above it
// is the panic machinery. It must stay a frame of its own with its name (never inlined,
// never merged), and it does the work itself: each frame between a panic and the unwinder
// costs both unwind phases a table lookup.
extern "C" HESK_EXPORT HESK_NOIPA void __vorn_end_short_backtrace(
    const keel::panic::PanicInfo& info) {
  using namespace hesk::panicking;
  Option<Str> constant = info.message->as_str();
  if (constant.is_some()) {
    StaticStrPayload payload{*constant};
    panic_with_hook(PanicPayloadRef{&payload, &StaticStrPayload::VTABLE}, *info.location, info.can_unwind,
                    info.force_no_backtrace);
  }
  FormatStringPayload payload{info.message};
  panic_with_hook(PanicPayloadRef{&payload, &FormatStringPayload::VTABLE}, *info.location, info.can_unwind,
                  info.force_no_backtrace);
}

// Reports begin with this frame.
extern "C" void vorn_begin_unwind(const keel::panic::PanicInfo& info) {
  __vorn_end_short_backtrace(info);
  __builtin_unreachable();
}

extern "C" {

void __vorn_drop_panic() { hesk::rt::rtabort("Vorn panics must be rethrown"); }

void __vorn_foreign_exception() { hesk::rt::rtabort("Vorn cannot catch foreign exceptions"); }

}  // extern "C"
