// hesk::backtrace::Backtrace: a captured stack, resolved to symbols once, on first use.
#pragma once

#include "alloc/vec.h"
#include "backtrace/trace.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"

namespace hesk::backtrace {

using keel::usize;

// A file name as the debug information has it: bytes, or 16-bit units on systems that use them.
struct BytesOrWide {
  enum class Kind { Bytes, Wide } kind;
  ::alloc::Vec<keel::u8> bytes;
  ::alloc::Vec<keel::u16> wide;

  // The short-format path relative to the current directory (see output_filename).
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

struct BacktraceSymbol {
  keel::Option<::alloc::Vec<keel::u8>> name;  // raw, undemangled
  keel::Option<BytesOrWide> filename;
  keel::Option<keel::u32> lineno;
  keel::Option<keel::u32> colno;

  // { fn: "<name>", file: "<path>", line: N }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

struct BacktraceFrame {
  backtrace_vo::backtrace::libunwind::Frame frame;  // a cloned frame
  ::alloc::Vec<BacktraceSymbol> symbols;           // empty until resolved

  // The debug list of its symbols.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

struct Capture {
  ::alloc::Vec<BacktraceFrame> frames;
  usize actual_start;  // first frame of the capturing function's caller
  bool resolved;
};

class Backtrace {
 public:
  enum class Status : usize { Unsupported = 0, Disabled = 1, Captured = 2 };

  // Captured when VORN_LIB_BACKTRACE (or, when that is unset, VORN_BACKTRACE) is set and is
  // not "0"; otherwise Disabled. The decision is made once per process.
  HESK_EXPORT HESK_NOINLINE static Backtrace capture();
  // Captured, whatever the environment says.
  HESK_EXPORT HESK_NOINLINE static Backtrace force_capture();
  // A disabled backtrace.
  static Backtrace disabled() { return Backtrace(Status::Disabled, nullptr); }

  // A moved-from backtrace is disabled.
  Backtrace(Backtrace&& o) noexcept : status_(o.status_), capture_(o.capture_) {
    o.status_ = Status::Disabled;
    o.capture_ = nullptr;
  }
  HESK_EXPORT Backtrace& operator=(Backtrace&& o) noexcept;
  Backtrace(const Backtrace&) = delete;
  Backtrace& operator=(const Backtrace&) = delete;
  HESK_EXPORT ~Backtrace();

  Status status() const { return status_; }
  // Every frame, resolved first; empty when not captured.
  HESK_EXPORT keel::Slice<const BacktraceFrame> frames() const;

  // The frames from the caller of the capture on ("{:#}" prints all frames in the full format).
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  // The walk, skipping the frames up to the function at `entry`.
  HESK_EXPORT static Backtrace create(usize entry);

 private:
  Backtrace(Status s, Capture* c) : status_(s), capture_(c) {}
  void resolve() const;
  Status status_;
  Capture* capture_;
};

namespace detail {
// The environment decision, cached: 0 undecided, 1 disabled, 2 enabled.
HESK_EXPORT extern keel::u8 ENABLED;
}  // namespace detail

}  // namespace hesk::backtrace
