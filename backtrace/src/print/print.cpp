// Frame lines, symbol names, file names and the live trace of a panic report.
#include "backtrace/print.h"

#include <unistd.h>

#include "alloc/vec.h"
#include "backtrace/src/print/cxx_demangle.h"
#include "backtrace/symbolize.h"
#include "backtrace/trace.h"
#include "demangle/demangle.h"
#include "hesk/path.h"
#include "keel/str/converts.h"
#include "keel/str/pattern.h"

namespace hesk::backtrace_vo::print {

namespace {

using keel::Bytes;
using keel::Str;
using keel::fmt::ERR;
using keel::fmt::OK;
using keel::fmt::Result;
using keel::fmt::Sink;

// Counts longer than BLANK go out in several writes.
Result spaces(Sink out, usize n) {
  static constexpr char BLANK[] = "                                ";
  while (n > 0) {
    usize chunk = n < sizeof BLANK - 1 ? n : sizeof BLANK - 1;
    if (out.write_str(Str(BLANK, chunk)).is_err()) return ERR;
    n -= chunk;
  }
  return OK;
}

// `text` right-aligned in `width` columns.
Result right_aligned(Sink out, Str text, usize width) {
  // Text wider than the column is written whole, never cut: frame 12345 in 4 columns just shifts
  // its line.
  if (text.len < width && spaces(out, width - text.len).is_err()) return ERR;
  return out.write_str(text);
}

// Decimal digits of n, ending at buf + 20.
Str decimal(keel::u64 n, char (&buf)[20]) {
  // 20 characters are exactly enough for the largest 64-bit value. The returned text points into
  // `buf`, so it must be written out before the buffer is used again.
  usize pos = sizeof buf;
  do {
    buf[--pos] = char('0' + n % 10);
    n /= 10;
  } while (n);
  return Str(buf + pos, sizeof buf - pos);
}

// "0x" and lower-case hexadecimal digits, the pointer's debug form.
Str pointer_text(usize p, char (&buf)[20]) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Filled from the end: 0x1f stores 'f', '1', 'x', '0'. A 64-bit address needs 16 digits plus the
  // prefix, 18 in all, and 0 gives "0x0".
  usize pos = sizeof buf;
  do {
    buf[--pos] = HEX[p & 15];
    p >>= 4;
  } while (p);
  buf[--pos] = 'x';
  buf[--pos] = '0';
  return Str(buf + pos, sizeof buf - pos);
}

// A substring test, since a marker may sit inside a longer mangled name. A haystack that is not
// UTF-8 never matches.
bool contains(Bytes haystack, Str needle) {
  auto text = keel::str::from_utf8(haystack);
  if (text.is_err()) return false;
  return keel::str::pattern::is_contained_in(needle, text.value());
}

// Whether the bytes of `name` are text (the marker test needs a text form).
bool has_text(Bytes name) { return keel::str::from_utf8(name).is_ok(); }

// A name in one of the language's schemes demangled (alternate: without its hash); otherwise
// an Itanium C++ name in its C++ form; otherwise the text itself.
Result write_symbol_text(Sink out, Str text, bool alternate) {
  ::demangle::Demangle d = ::demangle::demangle(text);
  if (d.style) {
    // Wraps the same sink, so the demangled text goes straight out and only the alternate flag is
    // passed on.
    keel::fmt::Formatter f(out.self, out.vtable);
    if (alternate) f.set_flags(keel::fmt::flags::ALTERNATE);
    return d.fmt_display(f);
  }
  // None promises that nothing was written, so falling through to the raw text cannot print a name
  // twice.
  if (keel::Option<Result> r = write_cxx_demangled(out, text)) return *r;
  return out.write_str(text);
}

}  // namespace

Result write_symbol_name(Sink out, Bytes name, bool alternate) {
  auto text = keel::str::from_utf8(name);
  if (text.is_ok()) return write_symbol_text(out, text.value(), alternate);
  // Not text: U+FFFD stands for everything up to and including each invalid sequence; a
  // sequence cut off at the end keeps the text before it and becomes one U+FFFD.
  while (name.len > 0) {
    // The bytes 61 62 FF 63 give U+FFFD and then "c": the valid "ab" before the bad byte is
    // dropped with it. output_filename below keeps such a prefix.
    auto r = keel::str::from_utf8(name);
    if (r.is_ok()) return out.write_str(r.value());
    const keel::str::Utf8Error& e = r.error();
    if (e.error_len().is_none()) {
      if (out.write_str(Str::from_utf8_unchecked(Bytes(name.ptr, e.valid_up_to()))).is_err()) return ERR;
      return out.write_str("\xEF\xBF\xBD");
    }
    if (out.write_str("\xEF\xBF\xBD").is_err()) return ERR;
    usize skip = e.valid_up_to() + usize(*e.error_len());
    name = Bytes(name.ptr + skip, name.len - skip);
  }
  return OK;
}

Result output_filename(Sink out, Bytes file, PrintFmt format, keel::Option<Bytes> cwd) {
  // The length test guards the read of the first byte. Relative names and the full format skip the
  // shortening.
  if (format == PrintFmt::Short && cwd && file.len > 0 && file.ptr[0] == '/') {
    // Component-wise: "/proj/./src/a.c" lies under "/proj" as "src/a.c", "/x" under "/" as "x".
    ::hesk::path::Path p{::hesk::ffi::OsStr(file)};
    auto rest = p.strip_prefix(::hesk::path::Path(::hesk::ffi::OsStr(*cwd)));
    if (rest.is_ok()) {
      auto text = keel::str::from_utf8(rest.value().as_bytes());
      // A remainder that is not text falls through to the loop below, which prints the full path
      // with replacements.
      if (text.is_ok()) {
        if (out.write_str("./").is_err()) return ERR;
        return out.write_str(text.value());
      }
    }
  }
  // The path as text with invalid UTF-8 replaced.
  while (file.len > 0) {
    auto r = keel::str::from_utf8(file);
    if (r.is_ok()) return out.write_str(r.value());
    const keel::str::Utf8Error& e = r.error();
    if (out.write_str(Str::from_utf8_unchecked(Bytes(file.ptr, e.valid_up_to()))).is_err() ||
        out.write_str("\xEF\xBF\xBD").is_err())
      return ERR;
    // A sequence cut off at the end has no error length, so the rest is skipped: with 5 bytes of
    // which 3 are valid, 3 + 2 ends the loop.
    usize skip = e.valid_up_to() + (e.error_len() ? usize(*e.error_len()) : file.len - e.valid_up_to());
    file = Bytes(file.ptr + skip, file.len - skip);
  }
  return OK;
}

Result BacktraceFrameFmt::print_raw_with_column(usize ip, keel::Option<Bytes> name, keel::Option<Bytes> file,
                                                keel::Option<keel::u32> line, keel::Option<keel::u32> col) {
  Sink out = fmt_.out;
  bool full = fmt_.format == PrintFmt::Full;
  // Prints nothing, but the destructor still advances the frame number, so the numbers shown may
  // have a gap.
  if (!full && ip == 0) {
    ++symbol_index_;
    return OK;
  }
  char buf[20];
  if (symbol_index_ == 0) {
    // Takes 6 columns, as in "   7: ". The full format adds 18 for the address and 3 for " - ",
    // the 21 that later symbols are indented by.
    if (right_aligned(out, decimal(fmt_.frame_index, buf), 4).is_err() || out.write_str(": ").is_err()) return ERR;
    if (full && (right_aligned(out, pointer_text(ip, buf), 18).is_err() || out.write_str(" - ").is_err()))
      return ERR;
  } else if (spaces(out, full ? 6 + 21 : 6).is_err()) {
    return ERR;
  }
  // The short format asks for the alternate form, which leaves out the hash.
  if (name ? write_symbol_name(out, *name, !full).is_err() : out.write_str("<unknown>").is_err()) return ERR;
  if (out.write_str("\n").is_err()) return ERR;
  // The location line needs both parts; a file without a line number is not shown.
  if (file && line) {
    if (full && spaces(out, 18).is_err()) return ERR;
    if (out.write_str("             at ").is_err() || output_filename(out, *file, fmt_.format, fmt_.cwd).is_err() ||
        out.write_str(":").is_err() || out.write_str(decimal(*line, buf)).is_err())
      return ERR;
    if (col && (out.write_str(":").is_err() || out.write_str(decimal(*col, buf)).is_err())) return ERR;
    if (out.write_str("\n").is_err()) return ERR;
  }
  // Reached only after a complete write; from here on this object indents instead of numbering.
  ++symbol_index_;
  return OK;
}

}  // namespace hesk::backtrace_vo::print

namespace hesk::sys::backtrace {

using namespace hesk::backtrace_vo::print;
namespace lu = hesk::backtrace_vo::backtrace::libunwind;
namespace sym = hesk::backtrace_vo::symbolize;

// The walk runs innermost first, so a short trace starts hidden, shows frames after the end marker
// and hides them again at the begin marker. Names and the working directory are passed on without
// being copied here, hence the local buffer that outlives the writer.
keel::fmt::Result print_live(keel::fmt::Sink out, PrintFmt format) {
  char cwd_buf[4096];
  keel::Option<keel::Bytes> cwd;
  if (::getcwd(cwd_buf, sizeof cwd_buf))
    cwd = keel::Bytes(reinterpret_cast<const keel::u8*>(cwd_buf), __builtin_strlen(cwd_buf));

  if (out.write_str("stack backtrace:\n").is_err()) return keel::fmt::ERR;
  struct State {
    bool print;
    usize omitted = 0;
    bool first_omit = true;
    usize idx = 0;
    keel::fmt::Result res;
  } st{format == PrintFmt::Full};
  BacktraceFmt bt{out, 0, format, cwd};

  lu::trace([&](const lu::Frame& frame) -> bool {
    // `idx` counts walked frames, hidden ones included, so frames 0 to 100 are handled and the
    // walk stops at 101.
    if (format == PrintFmt::Short && st.idx > MAX_NB_FRAMES) return false;
    bool hit = false;
    usize ip = frame.ip();
    sym::resolve(ip, [&](const sym::Symbol& s) {
      hit = true;
      if (format == PrintFmt::Short && s.name && has_text(*s.name)) {
        // The marker symbols themselves are neither printed nor counted.
        if (st.print && contains(*s.name, BEGIN_SHORT_MARKER)) {
          st.print = false;
          return;
        }
        if (contains(*s.name, END_SHORT_MARKER)) {
          st.print = true;
          return;
        }
        // Counts symbols, so inlined levels add up separately; symbols without a text name are not
        // counted.
        if (!st.print) ++st.omitted;
      }
      if (!st.print) return;
      if (st.omitted > 0) {
        // The first hidden stretch, before the end marker, passes silently. Later ones are
        // reported when printing resumes: begin, a, b, end, c prints "[... omitted 2 frames ...]"
        // before c. A stretch that lasts to the end of the walk is not mentioned.
        if (!st.first_omit) {
          char buf[20];
          usize n = st.omitted;
          usize pos = sizeof buf;
          do { buf[--pos] = char('0' + n % 10); n /= 10; } while (n);
          if (out.write_str("      [... omitted ").is_err() || out.write_str(keel::Str(buf + pos, sizeof buf - pos)).is_err() ||
              out.write_str(st.omitted > 1 ? keel::Str(" frames ...]\n") : keel::Str(" frame ...]\n")).is_err())
            st.res = keel::fmt::ERR;
        }
        st.first_omit = false;
        st.omitted = 0;
      }
      BacktraceFrameFmt line(bt);
      // After a failed write the remaining symbols of this frame print nothing, and the return
      // below ends the walk.
      if (st.res.is_ok()) st.res = line.print_raw_with_column(ip, s.name, s.filename, s.lineno, s.colno);
    });
    // A frame that resolved to no symbol still gets a line with "<unknown>", unless it lies in a
    // hidden stretch.
    if (!hit && st.print) {
      BacktraceFrameFmt line(bt);
      if (st.res.is_ok()) st.res = line.print_raw_with_column(ip, keel::None, keel::None, keel::None, keel::None);
    }
    ++st.idx;
    return st.res.is_ok();
  });
  // trace() returns nothing, so a write error reaches the caller through `st`.
  if (st.res.is_err()) return st.res;
  if (format == PrintFmt::Short)
    return out.write_str("note: Some details are omitted, run with `VORN_BACKTRACE=full` for a verbose backtrace.\n");
  return keel::fmt::OK;
}

}  // namespace hesk::sys::backtrace
