// Debug rendering of simple records, plain and alternate.
#include "keel/src/io/debug_fields.h"

#include "keel/fmt/num_fn.h"

namespace keel::io::debug_fields {

namespace {

// Indents everything written through it by four spaces after each line feed, for the
// alternate form's nested values.
struct PadAdapter {
  fmt::Sink inner;
  // True when the next byte starts a line. It outlives a single call, so a line that arrives in
  // several writes is indented once.
  bool on_newline;

  static fmt::Result write_str(void* self, const char* p, usize n) {
    auto* a = static_cast<PadAdapter*>(self);
    usize start = 0;
    // Handles one line per round. Starting on a new line, "a\nb" goes out as four spaces, "a\n",
    // four spaces, "b", and leaves on_newline false. Empty input writes nothing and keeps the
    // flag.
    while (start < n) {
      usize end = start;
      while (end < n && p[end] != '\n') ++end;
      if (end < n) ++end;  // the line feed belongs to this line
      // The indent is held back until a line has content to write, so a trailing line feed does
      // not leave stray spaces before whatever the caller writes next. A line holding just a line
      // feed is still indented.
      if (a->on_newline && a->inner.write_str("    ").is_err()) return fmt::ERR;
      if (a->inner.write_str(Str(p + start, end - start)).is_err()) return fmt::ERR;
      a->on_newline = p[end - 1] == '\n';
      start = end;
    }
    return fmt::OK;
  }
  static fmt::Result write_char(void* self, u32 c);
  static fmt::Result write_fmt(void* self, const fmt::Arguments* a);
  static const fmt::WriteVTable VTABLE;
};
constexpr fmt::WriteVTable PadAdapter::VTABLE{nullptr, sizeof(PadAdapter), alignof(PadAdapter), &PadAdapter::write_str,
                                              &PadAdapter::write_char, &PadAdapter::write_fmt};
// Passes this adapter's own table, so the encoded bytes come back through write_str above and get
// the indent; going to the inner sink directly would skip it.
fmt::Result PadAdapter::write_char(void* self, u32 c) { return fmt::default_write_char(self, &VTABLE, c); }
fmt::Result PadAdapter::write_fmt(void* self, const fmt::Arguments* a) { return fmt::write(self, &VTABLE, a); }

// Writes "name: value,\n" (or "value,\n") through a pad adapter with the options of `f`.
fmt::Result write_padded(fmt::Formatter& f, const Field& field) {
  // Each field gets a new adapter that starts at a line start. When f already writes through an
  // adapter, the two stack, and a value nested two levels deep is indented by eight spaces.
  PadAdapter pad{f.sink(), true};
  fmt::Formatter inner(&pad, &PadAdapter::VTABLE);
  // A new Formatter does not take over the options of f, so they are copied one by one. The flags
  // matter most: they carry the alternate form into nested values.
  inner.set_width(f.has_width(), f.width_value());
  inner.set_precision(f.has_precision(), f.precision_value());
  inner.set_fill(f.fill());
  inner.set_flags(f.flags());
  inner.set_align(f.align());
  if (!field.name.is_empty()) {
    // The name goes straight to the adapter, so width and precision act on the value alone.
    if (PadAdapter::write_str(&pad, field.name.ptr, field.name.len).is_err() ||
        PadAdapter::write_str(&pad, ": ", 2).is_err())
      return fmt::ERR;
  }
  if (field.fmt(field.value, &inner).is_err()) return fmt::ERR;
  // Sent through the adapter too, so the comma follows the value on its last line.
  return PadAdapter::write_str(&pad, ",\n", 2);
}

fmt::Result write_field_name(fmt::Formatter& f, const Field& field) {
  if (field.name.is_empty()) return fmt::OK;
  if (f.write_str(field.name).is_err()) return fmt::ERR;
  return f.write_str(": ");
}

// The shared body of structs, tuples and lists between the opening and closing delimiters.
fmt::Result write_fields(fmt::Formatter& f, Str open, Str close, const Field* fields, usize count, Str plain_open,
                         Str plain_close) {
  // The alternate form takes open and close, the plain form takes plain_open and plain_close; they
  // differ for structs, whose plain braces have inner spaces.
  if (f.alternate()) {
    if (f.write_str(open).is_err() || f.write_str("\n").is_err()) return fmt::ERR;
    for (usize i = 0; i < count; ++i)
      if (write_padded(f, fields[i]).is_err()) return fmt::ERR;
    // Written to f and not through an adapter, so the closing delimiter lines up with the line
    // that opened the record.
    return f.write_str(close);
  }
  if (f.write_str(plain_open).is_err()) return fmt::ERR;
  for (usize i = 0; i < count; ++i) {
    if (i && f.write_str(", ").is_err()) return fmt::ERR;
    // The value is formatted with f itself, so the caller's width and precision apply to each
    // value separately.
    if (write_field_name(f, fields[i]).is_err() || fields[i].fmt(fields[i].value, &f).is_err()) return fmt::ERR;
  }
  return f.write_str(plain_close);
}

}  // namespace

fmt::Result write_struct(fmt::Formatter& f, Str name, const Field* fields, usize count, bool non_exhaustive) {
  if (f.write_str(name).is_err()) return fmt::ERR;
  // An empty record returns before the delimiters are chosen, so it stays on one line in the
  // alternate form as well.
  if (count == 0) return non_exhaustive ? f.write_str(" { .. }") : fmt::OK;
  return write_fields(f, " {", "}", fields, count, " { ", " }");
}

fmt::Result write_tuple(fmt::Formatter& f, Str name, const Field* fields, usize count) {
  if (f.write_str(name).is_err()) return fmt::ERR;
  if (count == 0) return fmt::OK;
  return write_fields(f, "(", ")", fields, count, "(", ")");
}

fmt::Result write_list(fmt::Formatter& f, const Field* fields, usize count) {
  // Without this the alternate form would put a line break between the brackets.
  if (count == 0) return f.write_str("[]");
  return write_fields(f, "[", "]", fields, count, "[", "]");
}

namespace {
fmt::Result fmt_u8(const void* v, fmt::Formatter* f) {
  // The number formatter reads a u64 through the pointer, so the byte is widened into a local
  // first; passing the byte's own address would read past it.
  u64 x = *static_cast<const u8*>(v);
  return fmt::num::display_usize(&x, f);
}
}  // namespace

// Follows write_fields but makes a temporary nameless Field per byte, so no field array is needed
// for a long span. Bytes 1 and 2 give "[1, 2]", or in the alternate form "[\n    1,\n    2,\n]".
fmt::Result write_byte_list(fmt::Formatter& f, Bytes bytes) {
  if (bytes.len == 0) return f.write_str("[]");
  if (f.alternate()) {
    if (f.write_str("[\n").is_err()) return fmt::ERR;
    for (usize i = 0; i < bytes.len; ++i)
      if (write_padded(f, Field{"", &bytes.ptr[i], &fmt_u8}).is_err()) return fmt::ERR;
    return f.write_str("]");
  }
  if (f.write_str("[").is_err()) return fmt::ERR;
  for (usize i = 0; i < bytes.len; ++i) {
    if (i && f.write_str(", ").is_err()) return fmt::ERR;
    if (fmt_u8(&bytes.ptr[i], &f).is_err()) return fmt::ERR;
  }
  return f.write_str("]");
}

fmt::Result fmt_u64(const void* v, fmt::Formatter* f) { return fmt::num::display_usize(v, f); }
fmt::Result fmt_i32(const void* v, fmt::Formatter* f) {
  // Widening keeps the sign, so -1 stays -1.
  i64 x = *static_cast<const i32*>(v);
  return fmt::num::display_isize(&x, f);
}
fmt::Result fmt_bool(const void* v, fmt::Formatter* f) { return f->pad(*static_cast<const bool*>(v) ? Str("true") : Str("false")); }
// Unlike fmt_bool, which pads, this writes the text as it is, without quotes and regardless of
// width or precision.
fmt::Result fmt_str_verbatim(const void* v, fmt::Formatter* f) { return f->write_str(*static_cast<const Str*>(v)); }

}  // namespace keel::io::debug_fields
