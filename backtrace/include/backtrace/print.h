// The backtrace line format shared by panic reports and captured backtraces.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace hesk::backtrace_vo::print {

using keel::usize;

enum class PrintFmt : keel::u8 { Short = 0, Full = 1 };

// Writes numbered frame lines into a sink; `frame_index` counts the frames written so far.
struct BacktraceFmt {
  keel::fmt::Sink out;
  usize frame_index;
  PrintFmt format;
  keel::Option<keel::Bytes> cwd;  // the current directory, for short file names
};

// One frame's lines: its first symbol gets the frame number, later (inlined) ones are
// indented under it. Destroying it moves the writer to the next frame number.
class BacktraceFrameFmt {
 public:
  explicit BacktraceFrameFmt(BacktraceFmt& fmt) : fmt_(fmt), symbol_index_(0) {}
  ~BacktraceFrameFmt() { ++fmt_.frame_index; }
  BacktraceFrameFmt(const BacktraceFrameFmt&) = delete;
  BacktraceFrameFmt& operator=(const BacktraceFrameFmt&) = delete;

  HESK_EXPORT keel::fmt::Result print_raw_with_column(usize ip, keel::Option<keel::Bytes> name,
                                                      keel::Option<keel::Bytes> file, keel::Option<keel::u32> line,
                                                      keel::Option<keel::u32> col);

 private:
  BacktraceFmt& fmt_;
  usize symbol_index_;
};

// A symbol name as text: the demangled form when there is one, else the bytes with U+FFFD
// for everything up to and including each invalid sequence (a truncated tail ends the text).
HESK_EXPORT keel::fmt::Result write_symbol_name(keel::fmt::Sink out, keel::Bytes name, bool alternate);

// A source path: under the current directory in the short format as "./" + the rest.
HESK_EXPORT keel::fmt::Result output_filename(keel::fmt::Sink out, keel::Bytes file, PrintFmt format,
                                              keel::Option<keel::Bytes> cwd);

// The frames of a live short trace are cut at these names; frames up to the end marker belong
// to the panic machinery and frames from the begin marker on to the runtime's entry.
inline constexpr char BEGIN_SHORT_MARKER[] = "__vorn_begin_short_backtrace";
inline constexpr char END_SHORT_MARKER[] = "__vorn_end_short_backtrace";
// The short format stops after this frame index.
inline constexpr usize MAX_NB_FRAMES = 100;

}  // namespace hesk::backtrace_vo::print

namespace hesk::sys::backtrace {

// Writes "stack backtrace:" and the calling thread's frames in `format`, then (short format)
// the note on the full format. The caller holds the process-wide backtrace lock.
HESK_EXPORT keel::fmt::Result print_live(keel::fmt::Sink out, hesk::backtrace_vo::print::PrintFmt format);

}  // namespace hesk::sys::backtrace
