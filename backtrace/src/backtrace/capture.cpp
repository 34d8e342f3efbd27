// Captured backtraces: the walk, the lazy resolution and the Display and Debug forms.
#include <stdlib.h>
#include <unistd.h>

#include "alloc/boxed.h"
#include "backtrace/print.h"
#include "backtrace/symbolize.h"
#include "hesk/backtrace.h"
#include "hesk/panic_report.h"
#include "hesk/sys/pal/unix/os.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/traits.h"
#include "keel/str/converts.h"

namespace hesk::backtrace {

namespace lu = backtrace_vo::backtrace::libunwind;
namespace sym = backtrace_vo::symbolize;
using backtrace_vo::print::BacktraceFmt;
using backtrace_vo::print::BacktraceFrameFmt;
using backtrace_vo::print::PrintFmt;
using keel::Bytes;
using keel::fmt::Formatter;
using keel::fmt::Result;

namespace detail {
// Caches the answer of enabled(): 0 means not yet read, 1 off, 2 on.
keel::u8 ENABLED = 0;
}  // namespace detail

namespace {

// The variable is set, is text, and is not "0"; absent when unset or not UTF-8.
// Read under the environment lock, like every read of the environment.
keel::Option<bool> env_enabled(const char* name) {
  // Held until return, because `v` points into the environment itself and is still read by the
  // comparison at the end.
  auto guard = ::hesk::sys::pal::unix::os::env_read_lock();
  const char* v = ::getenv(name);
  if (!v) return keel::None;
  Bytes b(reinterpret_cast<const keel::u8*>(v), __builtin_strlen(v));
  auto text = keel::str::from_utf8(b);
  if (text.is_err()) return keel::None;
  // Only the exact text "0" turns it off: "1", "full" and "no" all give true.
  return !(text.value() == keel::Str("0"));
}

// VORN_LIB_BACKTRACE wins whenever it gives an answer, so "0" there with VORN_BACKTRACE at "1"
// yields off. VORN_BACKTRACE is consulted only when the first is unset or not UTF-8. Once the
// result is cached, later changes to either variable go unnoticed here.
bool enabled() {
  // Relaxed order is enough: the byte publishes no other data, and threads that race here each
  // work out a value for themselves.
  keel::u8 cached = __atomic_load_n(&detail::ENABLED, __ATOMIC_RELAXED);
  if (cached != 0) return cached == 2;
  keel::Option<bool> lib = env_enabled("VORN_LIB_BACKTRACE");
  bool on = lib ? *lib : env_enabled("VORN_BACKTRACE").unwrap_or(false);
  __atomic_store_n(&detail::ENABLED, keel::u8(on ? 2 : 1), __ATOMIC_RELAXED);
  return on;
}

// The result points into the caller's `buf`, which must outlive it. When getcwd fails, for example
// because the path does not fit, callers get none and file names stay unshortened.
keel::Option<Bytes> current_dir(char (&buf)[4096]) {
  if (!::getcwd(buf, sizeof buf)) return keel::None;
  return Bytes(reinterpret_cast<const keel::u8*>(buf), __builtin_strlen(buf));
}

::alloc::Vec<keel::u8> copy_bytes(Bytes b) { return ::alloc::Vec<keel::u8>::from_slice(b); }

// A sink that forwards to a Formatter's sink unpadded.
keel::fmt::Sink formatter_sink(Formatter& f) { return f.sink(); }

}  // namespace

Backtrace& Backtrace::operator=(Backtrace&& o) noexcept {
  // Without this test a self-assignment would free the capture and then copy the null pointer
  // back.
  if (this != &o) {
    this->~Backtrace();
    status_ = o.status_;
    capture_ = o.capture_;
    // The source must become Disabled as well as lose its pointer: the formatting methods
    // dereference `capture_` for any status other than Unsupported and Disabled.
    o.status_ = Status::Disabled;
    o.capture_ = nullptr;
  }
  return *this;
}

Backtrace::~Backtrace() {
  if (capture_) {
    ::alloc::Box<Capture>::from_raw(capture_).reset();
    capture_ = nullptr;
  }
}

Backtrace Backtrace::capture() {
  if (!enabled()) return disabled();
  // The function's own address serves as the marker by which create() finds where the caller's
  // frames begin.
  return create(reinterpret_cast<usize>(&Backtrace::capture));
}

Backtrace Backtrace::force_capture() { return create(reinterpret_cast<usize>(&Backtrace::force_capture)); }

// Records addresses only; names are looked up later by resolve(), on first use. `entry` is the
// start address of the public function that was called, and frames up to and including it are
// hidden from the short form.
Backtrace Backtrace::create(usize entry) {
  ::alloc::Vec<BacktraceFrame> frames;
  keel::Option<usize> actual_start;
  {
    sys::backtrace::BacktraceLock guard = sys::backtrace::lock();
    lu::trace([&](const lu::Frame& f) {
      // The raw frame is valid only inside this callback, so its three addresses are cloned.
      frames.push(BacktraceFrame{f.clone(), ::alloc::Vec<BacktraceSymbol>()});
      // Taken after the push, so it is the index just past the entry frame: a match at index 2
      // gives 3, the caller. Only the innermost match counts.
      if (!actual_start && f.symbol_address() == entry) actual_start = frames.len();
      return true;
    });
  }
  if (frames.is_empty()) return Backtrace(Status::Unsupported, nullptr);
  auto c = ::alloc::Box<Capture>::make(Capture{static_cast<::alloc::Vec<BacktraceFrame>&&>(frames),
                                              actual_start.unwrap_or(0), false});
  return Backtrace(Status::Captured, c.into_raw());
}

// Const, yet it fills in the shared capture through the pointer. The lock is taken before
// `resolved` is tested, so two threads formatting the same backtrace cannot both append symbols.
void Backtrace::resolve() const {
  if (!capture_) return;
  sys::backtrace::BacktraceLock guard = sys::backtrace::lock();
  if (capture_->resolved) return;
  for (BacktraceFrame& frame : capture_->frames) {
    sym::resolve(frame.frame.ip(), [&](const sym::Symbol& s) {
      BacktraceSymbol out{};
      // Names and file names are copied because the resolver's data lasts only until its next
      // call.
      if (s.name) out.name = copy_bytes(*s.name);
      if (s.filename) out.filename = BytesOrWide{BytesOrWide::Kind::Bytes, copy_bytes(*s.filename), {}};
      out.lineno = s.lineno;
      out.colno = s.colno;
      frame.symbols.push(static_cast<BacktraceSymbol&&>(out));
    });
  }
  capture_->resolved = true;
}

keel::Slice<const BacktraceFrame> Backtrace::frames() const {
  if (status_ != Status::Captured) return {};
  resolve();
  return capture_->frames.as_slice();
}

Result Backtrace::fmt_display(Formatter& f) const {
  if (status_ == Status::Unsupported) return f.write_str("unsupported backtrace");
  if (status_ == Status::Disabled) return f.write_str("disabled backtrace");
  resolve();
  bool full = f.alternate();
  auto all = capture_->frames.as_slice();
  // The alternate form shows the whole walk, including the capture's own frames.
  usize start = full ? 0 : capture_->actual_start;
  // `actual_start` is at most the number of frames, so the range holds; if the entry was the last
  // frame, the slice is empty.
  auto frames = all.checked_sub(start, all.len, HESK_CALLER);
  char buf[4096];
  // Numbering restarts at 0 after the cut, so in the short form the first frame shown is number 0.
  BacktraceFmt bt{formatter_sink(f), 0, full ? PrintFmt::Full : PrintFmt::Short, current_dir(buf)};
  for (const BacktraceFrame& frame : frames) {
    usize ip = frame.frame.ip();
    if (frame.symbols.is_empty()) {
      BacktraceFrameFmt line(bt);
      if (line.print_raw_with_column(ip, keel::None, keel::None, keel::None, keel::None).is_err())
        return keel::fmt::ERR;
      continue;
    }
    for (const BacktraceSymbol& s : frame.symbols) {
      // Constructed per symbol, so every inlined level gets a number of its own instead of being
      // indented under the first.
      BacktraceFrameFmt line(bt);
      keel::Option<Bytes> name, file;
      if (s.name) name = s.name->as_slice();
      if (s.filename && s.filename->kind == BytesOrWide::Kind::Bytes) file = s.filename->bytes.as_slice();
      if (line.print_raw_with_column(ip, name, file, s.lineno, s.colno).is_err()) return keel::fmt::ERR;
    }
  }
  return keel::fmt::OK;
}

Result Backtrace::fmt_debug(Formatter& f) const {
  if (status_ == Status::Unsupported) return f.write_str("<unsupported>");
  if (status_ == Status::Disabled) return f.write_str("<disabled>");
  resolve();
  if (f.write_str("Backtrace ").is_err()) return keel::fmt::ERR;
  keel::fmt::DebugList list = f.debug_list();
  auto all = capture_->frames.as_slice();
  for (usize i = capture_->actual_start; i < all.len; ++i) {
    // Frames without an address are left out, and a frame without symbols adds no entry to the
    // list.
    if (all[i].frame.ip() == 0) continue;
    for (const BacktraceSymbol& s : all[i].symbols) list.entry(s);
  }
  return list.finish();
}

Result BacktraceFrame::fmt_debug(Formatter& f) const {
  keel::fmt::DebugList list = f.debug_list();
  for (const BacktraceSymbol& s : symbols) list.entry(s);
  return list.finish();
}

Result BacktraceSymbol::fmt_debug(Formatter& f) const {
  keel::fmt::Sink out = f.sink();
  if (out.write_str("{ ").is_err()) return keel::fmt::ERR;
  if (!name) {
    if (out.write_str("fn: <unknown>").is_err()) return keel::fmt::ERR;
  } else if (out.write_str("fn: \"").is_err() ||
             backtrace_vo::print::write_symbol_name(out, name->as_slice(), true).is_err() ||
             out.write_str("\"").is_err()) {
    return keel::fmt::ERR;
  }
  if (filename) {
    if (out.write_str(", file: \"").is_err() || filename->fmt_debug(f).is_err() || out.write_str("\"").is_err())
      return keel::fmt::ERR;
  }
  if (lineno) {
    // A 32-bit number has at most 10 digits. They are filled in from the end, and the do loop
    // makes 0 come out as "0".
    char buf[12];
    usize pos = sizeof buf;
    keel::u32 n = *lineno;
    do { buf[--pos] = char('0' + n % 10); n /= 10; } while (n);
    if (out.write_str(", line: ").is_err() || out.write_str(keel::Str(buf + pos, sizeof buf - pos)).is_err())
      return keel::fmt::ERR;
  }
  return out.write_str(" }");
}

Result BytesOrWide::fmt_debug(Formatter& f) const {
  if (kind == Kind::Wide) return f.write_str("<unknown>");
  char buf[4096];
  return backtrace_vo::print::output_filename(f.sink(), bytes.as_slice(), PrintFmt::Short, current_dir(buf));
}

}  // namespace hesk::backtrace
