// The format driver, the default sink operations and the size estimate of a prepared format.
#include "keel/fmt/rt.h"
#include "keel/src/fmt/utf8.h"

namespace keel::fmt {

// Encodes into a four-byte stack buffer, the longest UTF-8 form, and hands the bytes to the sink
// in one write_str call, so a sink needs no character handling of its own.
Result default_write_char(void* self, const WriteVTable* vt, u32 c) {
  char buf[4];
  usize n = detail::encode_utf8(c, buf);
  return vt->write_str(self, buf, n);
}

Result default_write_fmt(void* self, const WriteVTable* vt, const Arguments* args) { return write(self, vt, args); }

namespace {
// A width or precision of a placeholder record; a FromArgument count that names a value
// entry gives none.
inline void resolve(const Arguments* args, CountSpec kind, u64 value, u64* present, usize* out) {
  switch (kind) {
    case CountSpec::Literal:
      *present = 1;
      *out = value;
      return;
    // The value is an index into the argument array here, not the width itself, and must be below
    // args_len because it is not checked.
    case CountSpec::FromArgument: {
      const FormatArg& c = args->args[value];
      *present = c.is_count();
      *out = c.is_count() ? c.count : 0;
      return;
    }
    // An absent count is reported as 0, 0, which lets write() clear what the previous placeholder
    // had set.
    default:
      *present = 0;
      *out = 0;
      return;
  }
}
}  // namespace

// Text pieces and arguments alternate, starting with a piece: pieces {"a", "b"} with one argument
// give "a", the argument, then "b". The first error stops the run, and what was already written
// stays in the sink.
Result write(void* sink, const WriteVTable* vtable, const Arguments* args) {
  Formatter f(sink, vtable);
  const Str* pieces = args->pieces;
  usize handled;
  if (args->placeholders == nullptr) {
    for (usize i = 0; i < args->args_len; ++i) {
      if (pieces[i].len != 0 && vtable->write_str(sink, pieces[i].ptr, pieces[i].len).is_err()) return ERR;
      const FormatArg& a = args->args[i];
      if (a.fmt(a.value, &f).is_err()) return ERR;
    }
    handled = args->args_len;
  } else {
    // Here the record picks its argument by position, so arguments may be repeated or printed out
    // of order, while pieces still follow the record order.
    for (usize i = 0; i < args->placeholders_len; ++i) {
      if (pieces[i].len != 0 && vtable->write_str(sink, pieces[i].ptr, pieces[i].len).is_err()) return ERR;
      const Placeholder& p = args->placeholders[i];
      // One Formatter serves the whole run, so fill, flags, alignment, width and precision are all
      // set again for each record; otherwise they would leak from one placeholder into the next.
      f.set_fill(p.fill);
      f.set_flags(p.flags);
      f.set_align(p.align);
      u64 present;
      usize v;
      resolve(args, p.width_kind, p.width, &present, &v);
      f.set_width(present, v);
      resolve(args, p.precision_kind, p.precision, &present, &v);
      f.set_precision(present, v);
      const FormatArg& a = args->args[p.position];
      if (a.fmt(a.value, &f).is_err()) return ERR;
    }
    handled = args->placeholders_len;
  }
  // The closing text, present when the format does not end in an argument.
  if (handled < args->pieces_len) {
    const Str& piece = pieces[handled];
    if (vtable->write_str(sink, piece.ptr, piece.len).is_err()) return ERR;
  }
  return OK;
}

// Only the sink is passed on: write() builds a fresh Formatter, so this one's width and flags do
// not affect the nested format.
Result Formatter::write_fmt(const Arguments& args) { return write(sink_, vtable_, &args); }

usize Arguments::capacity_hint() const {
  usize total = 0;
  for (usize i = 0; i < pieces_len; ++i) total += pieces[i].len;
  if (args_len == 0) return total;
  // A format that starts with an argument and has little text tells nothing about the size.
  if (pieces_len == 0 || (pieces[0].len == 0 && total < 16)) return 0;
  // Doubling leaves room for the arguments: a first piece of 6 bytes and no other text gives 12.
  // An overflow yields 0, since this is just a hint.
  usize doubled;
  if (__builtin_mul_overflow(total, usize(2), &doubled)) return 0;
  return doubled;
}

Result Arguments::fmt_display(Formatter& f) const {
  Sink s = f.sink();
  return write(s.self, s.vtable, this);
}

Result Error::fmt_display(Formatter& f) const { return f.pad("an error occurred when formatting an argument"); }
Result Error::fmt_debug(Formatter& f) const { return f.write_str("Error"); }

}  // namespace keel::fmt
