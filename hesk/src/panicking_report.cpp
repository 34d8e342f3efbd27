// The default panic hook: the one-line report, the backtrace mode read from VORN_BACKTRACE,
// the one-time hint, and the lock that keeps reports of different threads apart.
#include <stdlib.h>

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
}  // namespace

BacktraceLock lock() {
  BACKTRACE_PRINT_LOCK.mutex.lock();
  return BacktraceLock(BACKTRACE_PRINT_LOCK.poison.guard());
}

BacktraceLock::~BacktraceLock() {
  BACKTRACE_PRINT_LOCK.poison.done(poison_);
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
  const char* value = ::getenv("VORN_BACKTRACE");
  if (value == nullptr) style = BacktraceStyle::Off;
  else if (Str::from_cstr(value) == "0") style = BacktraceStyle::Off;
  else if (Str::from_cstr(value) == "full") style = BacktraceStyle::Full;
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

  sys::backtrace::BacktraceLock guard = sys::backtrace::lock();
  Str pieces[4] = {"thread '", "' panicked at ", ":\n", "\n"};
  keel::fmt::FormatArg args[3] = {keel::fmt::FormatArg::from_value(&name, &display_str),
                                  keel::fmt::FormatArg::from_value(info.location, &keel::panic::fmt_location),
                                  keel::fmt::FormatArg::from_value(&msg, &display_str)};
  rt::rtprintpanic(keel::fmt::Arguments{pieces, 4, args, 3, nullptr, 0});
  if (style.is_some() && *style != panic::BacktraceStyle::Off) {
    using hesk::backtrace_vo::print::PrintFmt;
    (void)sys::backtrace::print_live(rt::panic_output(),
                                     *style == panic::BacktraceStyle::Full ? PrintFmt::Full : PrintFmt::Short);
  }
  if (style.is_some() && *style == panic::BacktraceStyle::Off) {
    bool first = true;
    if (__atomic_compare_exchange_n(&FIRST_PANIC, &first, false, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      rt::rtprintpanic_str("note: run with `VORN_BACKTRACE=1` environment variable to display a backtrace\n");
  }
}

}  // namespace hesk::panicking
