// The panic front end for C++ programs: catching a panic at a boundary, re-raising it, panics
// with arbitrary payload values, and program-supplied hooks.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/boxed_any.h"
#include "hesk/panic_count.h"
#include "hesk/panicking.h"
#include "keel/construct.h"
#include "keel/fmt/format.h"
#include "keel/option.h"
#include "keel/panic/assert_failed.h"
#include "keel/panicking.h"
#include "keel/result.h"

// The boundary trampoline: calls fn(data) from a call site whose unwind-table action is a
// catch-all handled by the library's personality routine. Returns null when fn returned, or
// the exception object that reached the landing pad. Library code uses catch(...) handlers
// instead, which its personality binding supports directly.
#if !defined(HESK_BUILDING_LIBRARY)
extern "C" __attribute__((visibility("hidden"))) void* __hesk_try_call(void (*fn)(void*), void* data);

#define HESK_TRY_CALL_LSDA                                                                \
  ".pushsection .gcc_except_table.__hesk_try_call,\"aG\",@progbits,__hesk_try_call,comdat\n" \
  ".p2align 2\n"                                                                          \
  ".Lhesk_try_lsda:\n"                                                                    \
  ".byte 0xff\n"   /* landing pads relative to the function start */                     \
  ".byte 0x9b\n"   /* type table: indirect pc-relative 4-byte entries */                 \
  ".uleb128 .Lhesk_try_ttbase - .Lhesk_try_ttref\n"                                       \
  ".Lhesk_try_ttref:\n"                                                                   \
  ".byte 0x01\n"   /* call sites: ULEB128 */                                              \
  ".uleb128 .Lhesk_try_cs_end - .Lhesk_try_cs_begin\n"                                    \
  ".Lhesk_try_cs_begin:\n"                                                                \
  ".uleb128 .Lhesk_try_call_begin - .Lhesk_try_start\n"                                   \
  ".uleb128 .Lhesk_try_call_end - .Lhesk_try_call_begin\n"                                \
  ".uleb128 .Lhesk_try_pad - .Lhesk_try_start\n"                                          \
  ".uleb128 1\n"   /* first action record */                                              \
  ".Lhesk_try_cs_end:\n"                                                                  \
  ".byte 1, 0\n"   /* type filter 1 (the catch-all entry), end of chain */                \
  ".p2align 2\n"                                                                          \
  ".long 0\n"      /* type entry 1: catch everything */                                   \
  ".Lhesk_try_ttbase:\n"                                                                  \
  ".popsection\n"                                                                         \
  ".pushsection .data.rel.local.DW.ref.vorn_eh_personality,\"awG\",@progbits,DW.ref.vorn_eh_personality,comdat\n" \
  ".p2align 3\n"                                                                          \
  ".weak DW.ref.vorn_eh_personality\n"                                                    \
  ".hidden DW.ref.vorn_eh_personality\n"                                                  \
  ".type DW.ref.vorn_eh_personality, %object\n"                                           \
  ".size DW.ref.vorn_eh_personality, 8\n"                                                 \
  "DW.ref.vorn_eh_personality:\n"                                                         \
  ".quad vorn_eh_personality\n"                                                           \
  ".popsection\n"

#if defined(__x86_64__)
__asm__(
    ".pushsection .text.__hesk_try_call,\"axG\",@progbits,__hesk_try_call,comdat\n"
    ".weak __hesk_try_call\n"
    ".hidden __hesk_try_call\n"
    ".type __hesk_try_call, @function\n"
    ".p2align 4\n"
    "__hesk_try_call:\n"
    ".Lhesk_try_start:\n"
    ".cfi_startproc\n"
    ".cfi_personality 0x9b, DW.ref.vorn_eh_personality\n"
    ".cfi_lsda 0x1b, .Lhesk_try_lsda\n"
    "subq $8, %rsp\n"
    ".cfi_def_cfa_offset 16\n"
    "movq %rdi, %rax\n"
    "movq %rsi, %rdi\n"
    ".Lhesk_try_call_begin:\n"
    "call *%rax\n"
    ".Lhesk_try_call_end:\n"
    "xorl %eax, %eax\n"
    // The landing pad: the unwinder puts the exception object in %rax.
    ".Lhesk_try_pad:\n"
    "addq $8, %rsp\n"
    ".cfi_def_cfa_offset 8\n"
    "ret\n"
    ".cfi_endproc\n"
    ".size __hesk_try_call, . - __hesk_try_call\n"
    ".popsection\n" HESK_TRY_CALL_LSDA);
#elif defined(__aarch64__)
__asm__(
    ".pushsection .text.__hesk_try_call,\"axG\",@progbits,__hesk_try_call,comdat\n"
    ".weak __hesk_try_call\n"
    ".hidden __hesk_try_call\n"
    ".type __hesk_try_call, %function\n"
    ".p2align 2\n"
    "__hesk_try_call:\n"
    ".Lhesk_try_start:\n"
    ".cfi_startproc\n"
    ".cfi_personality 0x9b, DW.ref.vorn_eh_personality\n"
    ".cfi_lsda 0x1b, .Lhesk_try_lsda\n"
    "stp x29, x30, [sp, #-16]!\n"
    ".cfi_def_cfa_offset 16\n"
    ".cfi_offset 29, -16\n"
    ".cfi_offset 30, -8\n"
    "mov x29, sp\n"
    "mov x2, x0\n"
    "mov x0, x1\n"
    ".Lhesk_try_call_begin:\n"
    "blr x2\n"
    ".Lhesk_try_call_end:\n"
    "mov x0, #0\n"
    // The landing pad: the unwinder puts the exception object in x0.
    ".Lhesk_try_pad:\n"
    "ldp x29, x30, [sp], #16\n"
    ".cfi_restore 30\n"
    ".cfi_restore 29\n"
    ".cfi_def_cfa_offset 0\n"
    "ret\n"
    ".cfi_endproc\n"
    ".size __hesk_try_call, . - __hesk_try_call\n"
    ".popsection\n" HESK_TRY_CALL_LSDA);
#else
#error "no panic boundary trampoline for this target"
#endif
#undef HESK_TRY_CALL_LSDA
#endif  // !HESK_BUILDING_LIBRARY

namespace hesk::panic {

using keel::panic::Location;

namespace detail {

inline void* try_call(void (*fn)(void*), void* data) {
#if defined(HESK_BUILDING_LIBRARY)
  return hesk::panicking::detail::try_call(fn, data);
#else
  return __hesk_try_call(fn, data);
#endif
}

template <class R>
using Stored = std::conditional_t<std::is_void_v<R>, keel::Unit, R>;

}  // namespace detail

// The payload of a caught panic.
using Payload = ::alloc::BoxAny;

// Runs f() inside a panic boundary: its value, or the payload of the panic that reached the
// boundary (the panic is then over: the thread's count is back to its earlier value). A
// foreign exception reaching the boundary aborts the process.
template <class F>
auto catch_unwind(F&& f) -> keel::Result<detail::Stored<std::invoke_result_t<F&>>, Payload> {
  using R = std::invoke_result_t<F&>;
  using S = detail::Stored<R>;
  struct Frame {
    std::remove_reference_t<F>* f;
    keel::Option<S> out;
  } frame{&f, {}};
  void* caught = detail::try_call(
      [](void* p) {
        Frame* fr = static_cast<Frame*>(p);
        if constexpr (std::is_void_v<R>) {
          (*fr->f)();
          fr->out.emplace();
        } else {
          fr->out.emplace((*fr->f)());
        }
      },
      &frame);
  if (caught == nullptr) return keel::Ok(std::move(*frame.out));
  return keel::Err(Payload(hesk::panicking::try_::cleanup(caught)));
}

// Re-raises a caught payload: unwinds again without running the hook.
[[noreturn]] inline void resume_unwind(Payload payload) { resume_unwind(payload.into_raw()); }

// Runs program code from a destructor (a writer's final flush, dropping a boxed callable).
// The destructor is declared noexcept(false), so a panic in f unwinds to the caller's boundary
// like any other; only when this thread is already unwinding, where a second exception would
// end the process without a word, does the panic abort as "panic in a destructor during cleanup".
namespace detail {
// run_in_drop while this thread unwinds: fn(data) inside a boundary.
HESK_EXPORT void run_in_drop_unwinding(void (*fn)(void*), void* data);
}  // namespace detail

template <class F>
void run_in_drop(F&& f) {
  if (HESK_LIKELY(!hesk::thread::panicking())) {
    f();
    return;
  }
  detail::run_in_drop_unwinding([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
}

namespace detail {

// The payload object of a panic with an arbitrary value.
template <class T>
struct ValuePayload {
  keel::Option<T> value;

  static keel::fmt::Result fmt(void* self, keel::fmt::Formatter* f) {
    ValuePayload* p = static_cast<ValuePayload*>(self);
    return f->write_str(hesk::panicking::payload_as_str(keel::any::RawAnyRef{&*p->value, &keel::any::ANY_VTABLE<T>}));
  }
  static keel::any::RawBoxAny take_box(void* self) {
    ValuePayload* p = static_cast<ValuePayload*>(self);
    keel::any::RawBoxAny b = ::alloc::box_any_raw(std::move(*p->value));
    p->value.reset();
    return b;
  }
  static keel::any::RawAnyRef get(void* self) {
    return keel::any::RawAnyRef{&*static_cast<ValuePayload*>(self)->value, &keel::any::ANY_VTABLE<T>};
  }
  static keel::Option<keel::Str> as_str(void* self) {
    if constexpr (std::is_same_v<T, keel::Str>) return *static_cast<ValuePayload*>(self)->value;
    else return keel::None;
  }
  static constexpr keel::panic::PanicPayloadVTable VTABLE{nullptr, sizeof(ValuePayload), alignof(ValuePayload),
                                                          &fmt, &take_box, &get, &as_str};
};

template <class T>
using PayloadType = std::conditional_t<std::is_convertible_v<T, keel::Str> && !std::is_class_v<std::remove_cvref_t<T>>,
                                       keel::Str, std::remove_cvref_t<T>>;

}  // namespace detail

// The front end's panic entry points (panic_any, panic<"...">, assert_eq, ...) live in this
// inline namespace, whose name carries the short-backtrace end marker: a short backtrace
// starts at their caller instead of showing them (whose names spell their format string and
// its location) between the program's function and the library.

inline namespace __vorn_end_short_backtrace_raise {
// Panics with `value` as the payload (a string literal travels as a string view).
template <class T>
[[noreturn]] HESK_NOINLINE void panic_any(T&& value, const Location& loc = HESK_CALLER) {
  using V = detail::PayloadType<T>;
  detail::ValuePayload<V> payload{V(std::forward<T>(value))};
  hesk::panicking::vorn_panic_with_hook(keel::panic::PanicPayloadRef{&payload, &detail::ValuePayload<V>::VTABLE}, loc,
                                        true, false);
}
}  // namespace __vorn_end_short_backtrace_raise

// An owning handle to a panic hook, as take_hook returns it.
class Hook {
 public:
  explicit Hook(hesk::panicking::RawHook raw) : raw_(raw) {}
  Hook(Hook&& o) noexcept : raw_(o.raw_) { o.raw_ = {nullptr, nullptr}; }
  Hook& operator=(Hook&& o) noexcept {
    std::swap(raw_, o.raw_);
    return *this;
  }
  Hook(const Hook&) = delete;
  // Dropping the callable runs program code, whose panic unwinds out of here.
  ~Hook() noexcept(false) {
    if (raw_.data) run_in_drop([this] { hesk::panicking::drop_hook(raw_); });
  }
  void operator()(const PanicHookInfo& info) const { raw_.vtable->call(raw_.data, &info); }
  // The callable's address: stays the same while the hook is installed and taken back.
  const void* data() const { return raw_.data; }
  hesk::panicking::RawHook into_raw() {
    hesk::panicking::RawHook r = raw_;
    raw_ = {nullptr, nullptr};
    return r;
  }

 private:
  hesk::panicking::RawHook raw_;
};

namespace detail {
template <class F>
struct HookCallable {
  static void drop(void* self) { static_cast<F*>(self)->~F(); }
  static void call_once(void* self, const PanicHookInfo* info) { (*static_cast<F*>(self))(*info); }
  static void call_mut(void* self, const PanicHookInfo* info) { (*static_cast<F*>(self))(*info); }
  static void call(const void* self, const PanicHookInfo* info) { (*static_cast<const F*>(self))(*info); }
  static constexpr hesk::panicking::HookVTable VTABLE{&drop, sizeof(F), alignof(F), &call_once, &call_mut, &call};
};
}  // namespace detail

// Installs a hook taken back earlier.
inline void set_hook(Hook hook, const Location& loc = HESK_CALLER) { hesk::panicking::set_hook(hook.into_raw(), loc); }

// Installs a callable taking `const PanicHookInfo&` as the panic hook. It may run on several
// threads at once.
template <class F>
  requires std::is_invocable_v<const std::decay_t<F>&, const PanicHookInfo&>
void set_hook(F&& f, const Location& loc = HESK_CALLER) {
  using D = std::decay_t<F>;
  D* p = ::alloc::alloc::alloc_one<D>();
  std::construct_at(p, std::forward<F>(f));
  hesk::panicking::set_hook(hesk::panicking::RawHook{p, &detail::HookCallable<D>::VTABLE}, loc);
}

// Restores the default hook and returns the one that was installed.
inline Hook take_hook(const Location& loc = HESK_CALLER) { return Hook(hesk::panicking::take_hook(loc)); }

// The message of a payload: its string, or "Box<dyn Any>".
inline keel::Str payload_as_str(const Payload& p) { return hesk::panicking::payload_as_str(p.as_ref()); }
inline keel::Str payload_as_str(const PanicHookInfo& info) { return hesk::panicking::payload_as_str(info.payload); }

}  // namespace hesk::panic

namespace hesk {
using panic::panic_any;
}  // namespace hesk

// Formatted panics and assertions: hesk::panic::panic<"x = {}">(x), hesk::assert_eq(a, b), ...
// Each takes its format string as a template argument, checked at compile time, and reports
// the caller's location (carried by the format string itself, so any number of arguments
// follows it); a format without arguments travels as a string view.
namespace hesk::panic {

namespace detail {
using keel::fmt::FixedString;

// A + B as one format string.
template <FixedString A, FixedString B>
consteval auto concat() {
  constexpr keel::usize n = A.size() + B.size() + 1;
  char buf[n] = {};
  for (keel::usize i = 0; i < A.size(); ++i) buf[i] = A.chars[i];
  for (keel::usize i = 0; i < B.size(); ++i) buf[A.size() + i] = B.chars[i];
  return FixedString<n>(buf);
}
template <FixedString A, FixedString B>
inline constexpr auto CONCAT = concat<A, B>();

inline constexpr FixedString UNREACHABLE_PREFIX = "internal error: entered unreachable code: ";
inline constexpr FixedString TODO_PREFIX = "not yet implemented: ";
inline constexpr FixedString UNIMPLEMENTED_PREFIX = "not implemented: ";
}  // namespace detail

inline namespace __vorn_end_short_backtrace_raise {

// Messages without a format.
[[noreturn]] inline void unreachable(const keel::panic::Location& loc = HESK_CALLER) {
  keel::panicking::panic("internal error: entered unreachable code", loc);
}
[[noreturn]] inline void todo(const keel::panic::Location& loc = HESK_CALLER) {
  keel::panicking::panic("not yet implemented", loc);
}
[[noreturn]] inline void unimplemented(const keel::panic::Location& loc = HESK_CALLER) {
  keel::panicking::panic("not implemented", loc);
}

// assert_eq(a, b) / assert_ne(a, b): the two-line left/right report on failure.
template <class T, class U>
inline void assert_eq(const T& left, const U& right, keel::panic::Caller loc = HESK_CALLER) {
  if (HESK_UNLIKELY(!(left == right)))
    keel::panicking::assert_failed(keel::panicking::AssertKind::Eq, left, right, nullptr, loc);
}
template <class T, class U>
inline void assert_ne(const T& left, const U& right, keel::panic::Caller loc = HESK_CALLER) {
  if (HESK_UNLIKELY(left == right))
    keel::panicking::assert_failed(keel::panicking::AssertKind::Ne, left, right, nullptr, loc);
}

}  // namespace __vorn_end_short_backtrace_raise

namespace detail {

// A format string as a call site writes it, with that call site's position: built from the
// literal where `panic<"...">` names it, so that the forms below take any number of arguments
// and still report their caller. Keeps the last FILE_CAP - 1 bytes of the file name.
inline constexpr keel::usize FILE_CAP = 256;

template <keel::usize N>
struct FormatAt {
  FixedString<N> fmt;
  char file[FILE_CAP] = {};
  keel::u32 file_len = 0;
  keel::u32 line = 0;
  keel::u32 col = 0;

  consteval FormatAt(const char (&s)[N], keel::panic::Caller here = HESK_CALLER)
      : fmt(s), line(here.line()), col(here.column()) {
    const char* f = here.file_name();
    keel::usize n = 0;
    while (f[n] != 0) ++n;
    for (keel::usize i = n < FILE_CAP ? 0 : n - (FILE_CAP - 1); i < n; ++i) file[file_len++] = f[i];
  }
};

// The file name as its own constant, exactly as long as it is: every call site in one file names
// the same object, so a program keeps one copy of each file name, not one per call site.
template <keel::usize N>
struct FileName {
  char chars[N] = {};
};
template <FormatAt S>
consteval auto file_name_of() {
  FileName<S.file_len + 1> f{};
  for (keel::u32 i = 0; i < S.file_len; ++i) f.chars[i] = S.file[i];
  return f;
}
template <FileName F>
inline constexpr const char* FILE_CHARS = F.chars;

// The call site's location record, built at compile time: nothing of S itself (whose file
// field is FILE_CAP bytes long) is kept in the program.
template <FormatAt S>
consteval keel::panic::Location location_of() {
  return {keel::Str(FILE_CHARS<file_name_of<S>()>, S.file_len), S.line, S.col};
}
template <FormatAt S>
inline constexpr keel::panic::Location LOCATION = location_of<S>();

}  // namespace detail

inline namespace __vorn_end_short_backtrace_raise {

template <detail::FormatAt S, class... A>
[[noreturn]] HESK_COLD void panic(const A&... args) {
  keel::panicking::panic_fmt(keel::fmt::format_args<S.fmt>(args...), detail::LOCATION<S>);
}
template <detail::FormatAt S, class... A>
[[noreturn]] HESK_COLD void unreachable(const A&... args) {
  keel::panicking::panic_fmt(keel::fmt::format_args<detail::CONCAT<detail::UNREACHABLE_PREFIX, S.fmt>>(args...),
                             detail::LOCATION<S>);
}
template <detail::FormatAt S, class... A>
[[noreturn]] HESK_COLD void todo(const A&... args) {
  keel::panicking::panic_fmt(keel::fmt::format_args<detail::CONCAT<detail::TODO_PREFIX, S.fmt>>(args...), detail::LOCATION<S>);
}
template <detail::FormatAt S, class... A>
[[noreturn]] HESK_COLD void unimplemented(const A&... args) {
  keel::panicking::panic_fmt(keel::fmt::format_args<detail::CONCAT<detail::UNIMPLEMENTED_PREFIX, S.fmt>>(args...),
                             detail::LOCATION<S>);
}
template <detail::FormatAt S, class... A>
inline void assert_true(bool cond, const A&... args) {
  if (HESK_UNLIKELY(!cond)) panic<S>(args...);
}
template <detail::FormatAt S, class T, class U, class... A>
inline void assert_eq(const T& left, const U& right, const A&... args) {
  if (HESK_UNLIKELY(!(left == right))) {
    keel::panicking::assert_failed(keel::panicking::AssertKind::Eq, left, right, keel::fmt::format_args<S.fmt>(args...),
                                   detail::LOCATION<S>);
  }
}
template <detail::FormatAt S, class T, class U, class... A>
inline void assert_ne(const T& left, const U& right, const A&... args) {
  if (HESK_UNLIKELY(left == right)) {
    keel::panicking::assert_failed(keel::panicking::AssertKind::Ne, left, right, keel::fmt::format_args<S.fmt>(args...),
                                   detail::LOCATION<S>);
  }
}
}  // namespace __vorn_end_short_backtrace_raise
}  // namespace hesk::panic

namespace hesk {
using panic::assert_eq;
using panic::assert_ne;
using panic::assert_true;
using panic::todo;
using panic::unimplemented;
using panic::unreachable;
}  // namespace hesk

// assert!(cond): "assertion failed: <the condition's text>".
#define HESK_ASSERT(cond)                                                      \
  do {                                                                         \
    if (HESK_UNLIKELY(!(cond))) ::keel::panicking::panic("assertion failed: " #cond); \
  } while (0)
