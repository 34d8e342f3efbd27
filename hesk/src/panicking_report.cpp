// The default panic hook: the one-line report, the backtrace mode read from VORN_BACKTRACE,
// the one-time hint, and the lock that keeps reports of different threads apart.
#include "hesk/env.h"
#include "hesk/io/stdio.h"
#include "hesk/panic_count.h"
#include "backtrace/print.h"
#include "hesk/panic_report.h"
#include "hesk/panicking.h"
#include "hesk/rt.h"
#include "hesk/thread/current.h"
#include "keel/panic/panic_info.h"

using keel::Str;
using keel::u8;

namespace hesk::sys::backtrace {

namespace {
constinit BacktracePrintLock BACKTRACE_PRINT_LOCK{};
// Whether this thread holds BACKTRACE_PRINT_LOCK (set after taking it, cleared before release).
constinit thread_local bool HELD_HERE = false;
}  // namespace

BacktraceLock lock() {
  BACKTRACE_PRINT_LOCK.mutex.lock();
  HELD_HERE = true;
  return BacktraceLock(BACKTRACE_PRINT_LOCK.poison.guard());
}

bool lock_unless_held() {
  if (HELD_HERE) return false;
  BACKTRACE_PRINT_LOCK.mutex.lock();
  HELD_HERE = true;
  return true;
}
void unlock_taken() {
  HELD_HERE = false;
  BACKTRACE_PRINT_LOCK.mutex.unlock();
}

BacktraceLock::~BacktraceLock() {
  BACKTRACE_PRINT_LOCK.poison.done(poison_);
  HELD_HERE = false;
  BACKTRACE_PRINT_LOCK.mutex.unlock();
}

}  // namespace hesk::sys::backtrace

namespace hesk::panic {

namespace {
// 0: not decided yet; otherwise the style plus one.
constinit u8 SHOULD_CAPTURE = 0;

keel::Option<BacktraceStyle> style_from_raw(u8 raw) {
  switch (raw) {
    case 1: return BacktraceStyle::Short;
    case 2: return BacktraceStyle::Full;
    case 3: return BacktraceStyle::Off;
    default: return keel::None;
  }
}
}  // namespace

keel::Option<BacktraceStyle> get_backtrace_style() {
  u8 cached = __atomic_load_n(&SHOULD_CAPTURE, __ATOMIC_RELAXED);
  if (cached >= 1 && cached <= 3) return style_from_raw(cached);
  BacktraceStyle style;
  keel::Option<ffi::OsString> value = env::var_os(Str("VORN_BACKTRACE"));
  if (value.is_none()) style = BacktraceStyle::Off;
  else if (value->as_os_str() == ffi::OsStr(Str("0"))) style = BacktraceStyle::Off;
  else if (value->as_os_str() == ffi::OsStr(Str("full"))) style = BacktraceStyle::Full;
  else style = BacktraceStyle::Short;
  u8 expected = 0;
  if (__atomic_compare_exchange_n(&SHOULD_CAPTURE, &expected, u8(u8(style) + 1), false, __ATOMIC_RELAXED,
                                  __ATOMIC_RELAXED))
    return style;
  return style_from_raw(expected);
}

void set_backtrace_style(BacktraceStyle style) {
  __atomic_store_n(&SHOULD_CAPTURE, u8(u8(style) + 1), __ATOMIC_RELAXED);
}

}  // namespace hesk::panic

namespace hesk::panicking {

namespace {

constinit bool FIRST_PANIC = true;


keel::fmt::Result display_str(const void* s, keel::fmt::Formatter* f) { return f->write_str(*static_cast<const Str*>(s)); }

}  // namespace

namespace {

// Appends to a captured-output sink's bytes.
keel::fmt::Result vec_write_str(void* v, const char* p, keel::usize n) {
  static_cast<alloc::Vec<keel::u8>*>(v)->extend_from_slice(keel::Bytes(reinterpret_cast<const keel::u8*>(p), n));
  return keel::fmt::OK;
}
keel::fmt::Result vec_write_char(void* v, keel::u32 c);
keel::fmt::Result vec_write_fmt(void* v, const keel::fmt::Arguments* a);
constexpr keel::fmt::WriteVTable VEC_SINK{nullptr, 0, 1, &vec_write_str, &vec_write_char, &vec_write_fmt};
keel::fmt::Result vec_write_char(void* v, keel::u32 c) { return keel::fmt::default_write_char(v, &VEC_SINK, c); }
keel::fmt::Result vec_write_fmt(void* v, const keel::fmt::Arguments* a) { return keel::fmt::write(v, &VEC_SINK, a); }

// The report proper, under BACKTRACE_PRINT_LOCK so that reports of different threads do not
// interleave. Write errors are ignored: the panic goes on regardless.
void write_report(keel::fmt::Sink out, Str name, const PanicHookInfo& info, Str msg,
                  keel::Option<panic::BacktraceStyle> style) {
  sys::backtrace::BacktraceLock guard = sys::backtrace::lock();
  Str pieces[4] = {"thread '", "' panicked at ", ":\n", "\n"};
  keel::fmt::FormatArg args[3] = {keel::fmt::FormatArg::from_value(&name, &display_str),
                                  keel::fmt::FormatArg::from_value(info.location, &keel::panic::fmt_location),
                                  keel::fmt::FormatArg::from_value(&msg, &display_str)};
  keel::fmt::Arguments header{pieces, 4, args, 3, nullptr, 0};
  (void)keel::fmt::write(out.self, out.vtable, &header);
  if (style.is_none()) return;
  if (*style == panic::BacktraceStyle::Off) {
    bool first = true;
    if (__atomic_compare_exchange_n(&FIRST_PANIC, &first, false, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      (void)out.write_str("note: run with `VORN_BACKTRACE=1` environment variable to display a backtrace\n");
    return;
  }
  using hesk::backtrace_vo::print::PrintFmt;
  (void)sys::backtrace::print_live(out, *style == panic::BacktraceStyle::Full ? PrintFmt::Full : PrintFmt::Short);
}

}  // namespace

void default_hook(const PanicHookInfo& info) {
  // A panic that started while this thread was already panicking always gets the full trace.
  keel::Option<panic::BacktraceStyle> style = info.force_no_backtrace ? keel::Option<panic::BacktraceStyle>()
                                              : panic_count::get_count() >= 2
                                                  ? keel::Option<panic::BacktraceStyle>(panic::BacktraceStyle::Full)
                                                  : panic::get_backtrace_style();

  Str msg = payload_as_str(info.payload);
  // Only a handle the thread already has: making one here could allocate or panic.
  keel::Option<thread::Thread> current = thread::try_current();
  Str name = "<unnamed>";
  if (current.is_some()) {
    keel::Option<Str> n = current->name();
    if (n.is_some()) name = *n;
  }

  // The thread's captured-output sink, taken out of its slot while the report is written so
  // that output the report itself causes cannot recurse into it.
  auto taken = io::stdio::try_set_output_capture(keel::None);
  if (taken.is_ok() && taken.value().is_some()) {
    io::stdio::LocalStream sink = std::move(*taken.value());
    {
      auto locked = sink->lock();
      auto guard = locked.is_ok() ? std::move(locked.value()) : std::move(locked.error()).into_inner();
      write_report(keel::fmt::Sink{&*guard, &VEC_SINK}, name, info, msg, style);
    }
    (void)io::stdio::try_set_output_capture(std::move(sink));
    return;
  }
  write_report(rt::panic_output(), name, info, msg, style);
}

}  // namespace hesk::panicking
