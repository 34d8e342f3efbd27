// The format driver: writes the pieces and arguments of a prepared format into a sink.
#include "keel/fmt/rt.h"

namespace keel::fmt {

Result default_write_char(void* self, const WriteVTable* vt, u32 c) {
  char buf[4];
  usize n;
  if (c < 0x80) {
    buf[0] = char(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = char(0xC0 | (c >> 6));
    buf[1] = char(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = char(0xE0 | (c >> 12));
    buf[1] = char(0x80 | ((c >> 6) & 0x3F));
    buf[2] = char(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = char(0xF0 | (c >> 18));
    buf[1] = char(0x80 | ((c >> 12) & 0x3F));
    buf[2] = char(0x80 | ((c >> 6) & 0x3F));
    buf[3] = char(0x80 | (c & 0x3F));
    n = 4;
  }
  return vt->write_str(self, buf, n);
}

Result default_write_fmt(void* self, const WriteVTable* vt, const Arguments* args) { return write(self, vt, args); }

Result write(void* sink, const WriteVTable* vtable, const Arguments* args) {
  Formatter f(sink, vtable);
  usize handled;
  if (args->placeholders == nullptr) {
    for (usize i = 0; i < args->args_len; ++i) {
      const Str& piece = args->pieces[i];
      if (piece.len != 0 && vtable->write_str(sink, piece.ptr, piece.len).is_err()) return ERR;
      const FormatArg& a = args->args[i];
      if (a.fmt(a.value, &f).is_err()) return ERR;
    }
    handled = args->args_len;
  } else {
    for (usize i = 0; i < args->placeholders_len; ++i) {
      const Str& piece = args->pieces[i];
      if (piece.len != 0 && vtable->write_str(sink, piece.ptr, piece.len).is_err()) return ERR;
      const Placeholder& p = args->placeholders[i];
      f.set_fill(p.fill);
      f.set_flags(p.flags);
      f.set_align(p.align);
      auto resolve = [&](CountSpec kind, u64 value, bool* present) -> usize {
        switch (kind) {
          case CountSpec::Literal: *present = true; return value;
          case CountSpec::FromArgument: {
            const FormatArg& c = args->args[value];
            *present = c.is_count();
            return c.is_count() ? c.count : 0;
          }
          default: *present = false; return 0;
        }
      };
      bool has;
      usize w = resolve(p.width_kind, p.width, &has);
      f.set_width(has, w);
      usize prec = resolve(p.precision_kind, p.precision, &has);
      f.set_precision(has, prec);
      const FormatArg& a = args->args[p.position];
      if (a.fmt(a.value, &f).is_err()) return ERR;
    }
    handled = args->placeholders_len;
  }
  if (handled < args->pieces_len) {
    const Str& piece = args->pieces[handled];
    if (vtable->write_str(sink, piece.ptr, piece.len).is_err()) return ERR;
  }
  return OK;
}

Result Formatter::write_fmt(const Arguments& args) { return write(sink_, vtable_, &args); }

}  // namespace keel::fmt
