// Debug tuple and list rendering for the path and file-system types, with the alternate
// (one item per line, indented) form.
#pragma once

#include "keel/fmt/rt.h"

namespace hesk::detail {

using keel::usize;

// Indents everything written through it by four spaces after each line feed.
class PadAdapter {
 public:
  // Starting as true indents the very first byte, which fits the callers: each creates an adapter
  // just after a line feed has gone out.
  explicit PadAdapter(keel::fmt::Sink out) : out_(out), on_newline_(true) {}

  static const keel::fmt::WriteVTable VTABLE;

  // A formatter that writes through this adapter with the options of `f`.
  keel::fmt::Formatter wrap(const keel::fmt::Formatter& f) {
    // The new formatter points at this adapter, so the adapter must outlive it. The options are
    // copied so that a nested value renders in the same form as its parent.
    keel::fmt::Formatter g(this, &VTABLE);
    g.set_fill(f.fill());
    g.set_align(f.align());
    g.set_flags(f.flags());
    g.set_width(f.has_width(), f.width_value());
    g.set_precision(f.has_precision(), f.precision_value());
    return g;
  }

 private:
  // Cuts the input into runs that end at a line feed or at the last byte, and puts the indent
  // before a run only at the start of a line. From a fresh adapter "a\nb" goes out as "    a\n"
  // and "    b". An empty line is indented too, and empty input writes nothing.
  static keel::fmt::Result write_str(void* self, const char* p, usize n) {
    auto* a = static_cast<PadAdapter*>(self);
    usize start = 0;
    for (usize i = 0; i < n; ++i) {
      if (p[i] != '\n' && i + 1 != n) continue;
      if (a->on_newline_ && a->out_.write_str("    ").is_err()) return keel::fmt::ERR;
      // Kept between calls, so a line that arrives in several pieces, such as a name, ": " and a
      // value, is indented once.
      a->on_newline_ = p[i] == '\n';
      if (a->out_.write_str(keel::Str(p + start, i + 1 - start)).is_err()) return keel::fmt::ERR;
      start = i + 1;
    }
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_char(void* self, keel::u32 c) {
    return keel::fmt::default_write_char(self, &VTABLE, c);
  }
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a) {
    return keel::fmt::write(self, &VTABLE, a);
  }
  keel::fmt::Sink out_;
  bool on_newline_;
};

// Defined outside the class because sizeof and alignof need the complete type.
inline constexpr keel::fmt::WriteVTable PadAdapter::VTABLE{nullptr, sizeof(PadAdapter), alignof(PadAdapter),
                                                          &PadAdapter::write_str, &PadAdapter::write_char,
                                                          &PadAdapter::write_fmt};

// Renders one item (field or entry) in the plain or alternate form.
template <class F>
keel::fmt::Result debug_item(keel::fmt::Formatter& f, const F& fmt_value) {
  if (!f.alternate()) return fmt_value(f);
  PadAdapter pad(f.sink());
  keel::fmt::Formatter g = pad.wrap(f);
  if (fmt_value(g).is_err()) return keel::fmt::ERR;
  // Written through the adapter, it ends the item's line, so the next item or the closing bracket
  // starts on a fresh one.
  return g.write_str(",\n");
}

// Name(field, field) / Name(\n    field,\n)
class DebugTuple {
 public:
  // A failed write of the name is kept in result_, which makes the later steps skip their output
  // and finish return the error.
  DebugTuple(keel::fmt::Formatter& f, keel::Str name) : f_(f), fields_(0), result_(f.write_str(name)) {}
  template <class F>
  DebugTuple& field(const F& fmt_value) {
    if (result_.is_ok()) {
      // Later fields in the alternate form need no prefix, since debug_item already ended the
      // previous one with ",\n".
      keel::Str prefix = keel::Str::from_cstr(f_.alternate() ? (fields_ ? "" : "(\n") : (fields_ ? ", " : "("));
      result_ = f_.write_str(prefix).is_err() ? keel::fmt::ERR : debug_item(f_, fmt_value);
    }
    ++fields_;
    return *this;
  }
  keel::fmt::Result finish() {
    // The opening parenthesis comes with the first field, so a tuple without fields is just its
    // name and gets no closing one.
    if (result_.is_ok() && fields_) result_ = f_.write_str(")");
    return result_;
  }

 private:
  keel::fmt::Formatter& f_;
  usize fields_;
  keel::fmt::Result result_;
};

// [entry, entry] / [\n    entry,\n]
class DebugList {
 public:
  // Unlike the tuple, the bracket is written at once, so an empty list still renders as "[]" in
  // both forms.
  explicit DebugList(keel::fmt::Formatter& f) : f_(f), entries_(0), result_(f.write_str("[")) {}
  template <class F>
  DebugList& entry(const F& fmt_value) {
    if (result_.is_ok()) {
      keel::Str prefix = keel::Str::from_cstr(f_.alternate() ? (entries_ ? "" : "\n") : (entries_ ? ", " : ""));
      result_ = f_.write_str(prefix).is_err() ? keel::fmt::ERR : debug_item(f_, fmt_value);
    }
    ++entries_;
    return *this;
  }
  keel::fmt::Result finish() {
    if (result_.is_ok()) result_ = f_.write_str("]");
    return result_;
  }

 private:
  keel::fmt::Formatter& f_;
  usize entries_;
  keel::fmt::Result result_;
};

// Name { a: x, b: y } / Name {\n    a: x,\n} ; finish_non_exhaustive adds "..".
class DebugStruct {
 public:
  DebugStruct(keel::fmt::Formatter& f, keel::Str name) : f_(f), fields_(0), result_(f.write_str(name)) {}
  template <class F>
  DebugStruct& field(keel::Str name, const F& fmt_value) {
    if (result_.is_ok()) {
      if (f_.alternate()) {
        if (!fields_ && f_.write_str(" {\n").is_err()) {
          result_ = keel::fmt::ERR;
        } else {
          // Name and value share one item, so the adapter indents the name and any further lines
          // of the value alike.
          result_ = debug_item(f_, [&](keel::fmt::Formatter& g) {
            if (g.write_str(name).is_err() || g.write_str(": ").is_err()) return keel::fmt::ERR;
            return fmt_value(g);
          });
        }
      } else {
        keel::Str prefix = keel::Str::from_cstr(fields_ ? ", " : " { ");
        if (f_.write_str(prefix).is_err() || f_.write_str(name).is_err() || f_.write_str(": ").is_err())
          result_ = keel::fmt::ERR;
        else
          result_ = fmt_value(f_);
      }
    }
    ++fields_;
    return *this;
  }
  keel::fmt::Result finish() {
    // The alternate form is already on a new line here; the plain one still needs the space before
    // the brace.
    if (result_.is_ok() && fields_) result_ = f_.write_str(keel::Str::from_cstr(f_.alternate() ? "}" : " }"));
    return result_;
  }
  keel::fmt::Result finish_non_exhaustive() {
    if (result_.is_err()) return result_;
    if (!fields_) return result_ = f_.write_str(" { .. }");
    if (!f_.alternate()) return result_ = f_.write_str(", .. }");
    // The ".." line gets an adapter of its own for its indent and takes no comma; the brace then
    // goes straight to f_ and stays at the outer level.
    PadAdapter pad(f_.sink());
    keel::fmt::Formatter g = pad.wrap(f_);
    if (g.write_str("..\n").is_err()) return result_ = keel::fmt::ERR;
    return result_ = f_.write_str("}");
  }

 private:
  keel::fmt::Formatter& f_;
  usize fields_;
  keel::fmt::Result result_;
};

}  // namespace hesk::detail
