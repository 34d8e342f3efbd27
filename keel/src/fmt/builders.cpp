// The Debug builders and the indenting sink of their pretty form.
#include "keel/fmt/builders.h"

#include "keel/fmt/format.h"
#include "keel/panicking.h"

namespace keel::fmt {

namespace {

// Builds the Debug text of records, tuples, lists, sets and maps, either on one line or, when the
// formatter is in alternate mode, with one entry per indented line. Each builder writes its
// opening at creation, its separators as entries arrive and its closing in a finish call. The
// first write error is kept in the builder's result, and later calls then write nothing. Pretty
// entries go through a PadAdapter, which sits in front of the real sink and inserts the indent at
// line starts. Nested values wrap that adapter again, so the indents add up.
constexpr Str INDENT = "    ";

// Offset of the first '\n' in s, or s.len. Spans of 16 bytes or more are scanned two
// aligned words per step.
usize find_newline(Str s) {
  const char* p = s.ptr;
  usize n = s.len, i = 0;
  if (n >= 16) {
    constexpr u64 ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull, NL = ONES * '\n';
    auto has_newline = [&](u64 w) {
      // The XOR turns newline bytes into zero. Subtracting one from a zero byte sets its top bit,
      // and ~x keeps that bit only where x had it clear, so the result is nonzero exactly when
      // some byte was a newline. The letter a (0x61) becomes 0x6B, then 0x6A, and sets nothing.
      u64 x = w ^ NL;
      return ((x - ONES) & ~x & HIGHS) != 0;
    };
    // Takes at most seven steps to reach an 8-byte boundary, so it cannot run past the 16 bytes
    // known to be there.
    for (; (reinterpret_cast<uintptr_t>(p + i) & 7) != 0; ++i)
      if (p[i] == '\n') return i;
    for (; i + 16 <= n; i += 16) {
      u64 a, b;
      __builtin_memcpy(&a, p + i, 8);
      __builtin_memcpy(&b, p + i + 8, 8);
      // Only tells that a newline is among these 16 bytes. i stays at the start of the block and
      // the byte loop below finds the exact offset; that loop also covers a tail shorter than 16
      // bytes.
      if (has_newline(a) || has_newline(b)) break;
    }
  }
  for (; i < n; ++i)
    if (p[i] == '\n') return i;
  return n;
}

// These three functions are the vtable's entries: self must be the PadAdapter that wrap stored as
// the formatter's sink.
Result pad_write_str(void* self, const char* p, usize n) { return static_cast<PadAdapter*>(self)->write_str(Str(p, n)); }
Result pad_write_char(void* self, u32 c) { return static_cast<PadAdapter*>(self)->write_char(c); }
// Formats back into this same adapter, so the formatted text is indented as well.
Result pad_write_fmt(void* self, const Arguments* args) { return write(self, &PadAdapter::VTABLE, args); }

inline Result fmt_value(DebugValue v, Formatter* f) { return v.fmt(v.value, f); }

// Writes `text` through a fresh indenting adapter: the "..\n" line of the non-exhaustive
// pretty forms.
Result write_padded(Formatter& f, Str text) {
  PadAdapterState state;
  PadAdapter slot;
  Formatter w = PadAdapter::wrap(f, &slot, &state);
  return w.write_str(text);
}

// value, then ",\n", through a fresh indenting adapter.
Result write_padded_value(Formatter& f, DebugValue v) {
  PadAdapterState state;
  PadAdapter slot;
  Formatter w = PadAdapter::wrap(f, &slot, &state);
  if (fmt_value(v, &w).is_err()) return ERR;
  return w.write_str(",\n");
}

}  // namespace

const WriteVTable PadAdapter::VTABLE{nullptr, sizeof(PadAdapter), alignof(PadAdapter), &pad_write_str,
                                     &pad_write_char, &pad_write_fmt};

// Returns a formatter whose output passes through *slot to f's sink. It points at slot, which
// points at state, so the caller must keep both alive while it is in use. The options are copied
// so that nested values also see the alternate flag.
Formatter PadAdapter::wrap(Formatter& f, PadAdapter* slot, PadAdapterState* state) {
  *slot = PadAdapter{f.sink(), state};
  Formatter out(slot, &VTABLE);
  out.copy_options(f);
  return out;
}

Result PadAdapter::write_str(Str s) {
  usize i = 0;
  // Handles one line per turn, the newline included. With on_newline set, "a\nb" is written as
  // indent, "a\n", indent, "b".
  while (i < s.len) {
    Str rest = s.from(i);
    usize nl = find_newline(rest);
    usize end = nl == rest.len ? s.len : i + nl + 1;
    // The indent waits until more text arrives. After an entry's final newline nothing is added,
    // so the closing bracket, written to the outer formatter, stands one level further out.
    if (state->on_newline && buf.write_str(INDENT).is_err()) return ERR;
    state->on_newline = s.ptr[end - 1] == '\n';
    if (buf.write_str(s.sub(i, end)).is_err()) return ERR;
    i = end;
  }
  return OK;
}

Result PadAdapter::write_char(u32 c) {
  if (state->on_newline && buf.write_str(INDENT).is_err()) return ERR;
  state->on_newline = c == '\n';
  return buf.write_char(c);
}

// Records.

DebugStruct Formatter::debug_struct(Str name) {
  // A failed write of the name is stored in the builder, and the field and finish calls then pass
  // it on.
  Result r = write_str(name);
  return DebugStruct{this, r, false};
}

// Gives P { x: 1, y: 2 } on one line. The pretty form puts "x: 1," and "y: 2," on indented lines
// of their own, each with a trailing comma.
DebugStruct& DebugStruct::field(Str name, DebugValue value) {
  if (result.is_ok()) {
    if (fmt->alternate()) {
      // The opening brace comes with the first field, so a record without fields prints as its
      // bare name.
      if (!has_fields && fmt->write_str(" {\n").is_err()) {
        result = ERR;
      } else {
        PadAdapterState state;
        PadAdapter slot;
        Formatter w = PadAdapter::wrap(*fmt, &slot, &state);
        result = w.write_str(name).is_err() || w.write_str(": ").is_err() || fmt_value(value, &w).is_err() ||
                         w.write_str(",\n").is_err()
                     ? ERR
                     : OK;
      }
    } else {
      result = fmt->write_str(has_fields ? Str(", ") : Str(" { ")).is_err() || fmt->write_str(name).is_err() ||
                       fmt->write_str(": ").is_err() || fmt_value(value, fmt).is_err()
                   ? ERR
                   : OK;
    }
  }
  has_fields = true;
  return *this;
}

Result DebugStruct::finish() {
  // The brace is closed only if a field opened it. The pretty form needs no space because the last
  // field ended with a newline.
  if (has_fields && result.is_ok()) result = fmt->write_str(fmt->alternate() ? Str("}") : Str(" }"));
  return result;
}

Result DebugStruct::finish_non_exhaustive() {
  if (result.is_err()) return result;
  if (!has_fields) {
    // No brace has been opened yet, so this text brings both.
    result = fmt->write_str(" { .. }");
  } else if (fmt->alternate()) {
    result = write_padded(*fmt, "..\n").is_err() ? ERR : fmt->write_str("}");
  } else {
    result = fmt->write_str(", .. }");
  }
  return result;
}

// Tuples.

DebugTuple Formatter::debug_tuple(Str name) {
  Result r = write_str(name);
  // Remembers whether the name was empty, for the one-element case in finish.
  return DebugTuple{0, this, r, name.is_empty()};
}

DebugTuple& DebugTuple::field(DebugValue value) {
  if (result.is_ok()) {
    if (fmt->alternate()) {
      result = (fields == 0 && fmt->write_str("(\n").is_err()) || write_padded_value(*fmt, value).is_err() ? ERR : OK;
    } else {
      result = fmt->write_str(fields == 0 ? Str("(") : Str(", ")).is_err() || fmt_value(value, fmt).is_err() ? ERR : OK;
    }
  }
  // A count rather than a flag, because finish must tell one field from several.
  ++fields;
  return *this;
}

Result DebugTuple::finish() {
  if (fields > 0 && result.is_ok()) {
    // An unnamed tuple of one value prints as (1,) so that it differs from a parenthesised value.
    // The pretty form already has a comma after each field.
    if (fields == 1 && empty_name && !fmt->alternate() && fmt->write_str(",").is_err()) {
      result = ERR;
      return result;
    }
    result = fmt->write_str(")");
  }
  return result;
}

Result DebugTuple::finish_non_exhaustive() {
  if (result.is_err()) return result;
  if (fields == 0) {
    result = fmt->write_str("(..)");
  } else if (fmt->alternate()) {
    result = write_padded(*fmt, "..\n").is_err() ? ERR : fmt->write_str(")");
  } else {
    result = fmt->write_str(", ..)");
  }
  return result;
}

// Lists and sets.

void DebugInner::entry(DebugValue value) {
  // Shared by lists and sets, whose opening bracket is already written. The newline after it waits
  // for the first pretty entry, so an empty list stays [].
  if (result.is_ok()) {
    if (fmt->alternate()) {
      result = (!has_fields && fmt->write_str("\n").is_err()) || write_padded_value(*fmt, value).is_err() ? ERR : OK;
    } else {
      result = (has_fields && fmt->write_str(", ").is_err()) || fmt_value(value, fmt).is_err() ? ERR : OK;
    }
  }
  has_fields = true;
}

namespace {
// The caller supplies the endings: empty follows the opening bracket directly, compact follows an
// entry on the same line, and close follows the indented ".." line.
Result inner_non_exhaustive(DebugInner& in, Str empty, Str compact, Str close) {
  if (in.result.is_err()) return in.result;
  if (!in.has_fields) {
    in.result = in.fmt->write_str(empty);
  } else if (in.fmt->alternate()) {
    in.result = write_padded(*in.fmt, "..\n").is_err() ? ERR : in.fmt->write_str(close);
  } else {
    in.result = in.fmt->write_str(compact);
  }
  return in.result;
}
}  // namespace

DebugList Formatter::debug_list() {
  Result r = write_str("[");
  return DebugList{DebugInner{this, r, false}};
}

Result DebugList::finish() {
  if (inner.result.is_ok()) inner.result = inner.fmt->write_str("]");
  return inner.result;
}

Result DebugList::finish_non_exhaustive() { return inner_non_exhaustive(inner, "..]", ", ..]", "]"); }

DebugSet Formatter::debug_set() {
  Result r = write_str("{");
  return DebugSet{DebugInner{this, r, false}};
}

Result DebugSet::finish() {
  if (inner.result.is_ok()) inner.result = inner.fmt->write_str("}");
  return inner.result;
}

Result DebugSet::finish_non_exhaustive() { return inner_non_exhaustive(inner, "..}", ", ..}", "}"); }

// Maps.

DebugMap Formatter::debug_map() {
  Result r = write_str("{");
  // The line state lives in the map, not in each call, because key and value are separate calls
  // that share one output line.
  return DebugMap{this, r, false, false, PadAdapterState{true}};
}

DebugMap& DebugMap::key(DebugValue k) {
  if (result.is_err()) return *this;
  // Keys and values must alternate. This is tested only while no write has failed, so an earlier
  // error is returned rather than turned into a panic.
  if (has_key) panicking::panic("attempted to begin a new map entry without completing the previous one");
  if (fmt->alternate()) {
    if (!has_fields && fmt->write_str("\n").is_err()) {
      result = ERR;
      return *this;
    }
    // A key begins a new line, whatever state the previous entry left behind.
    state.on_newline = true;
    PadAdapter slot;
    Formatter w = PadAdapter::wrap(*fmt, &slot, &state);
    if (fmt_value(k, &w).is_err() || w.write_str(": ").is_err()) {
      result = ERR;
      return *this;
    }
  } else {
    if ((has_fields && fmt->write_str(", ").is_err()) || fmt_value(k, fmt).is_err() ||
        fmt->write_str(": ").is_err()) {
      result = ERR;
      return *this;
    }
  }
  has_key = true;
  return *this;
}

DebugMap& DebugMap::value(DebugValue v) {
  if (result.is_ok()) {
    if (!has_key) panicking::panic("attempted to format a map value before its key");
    if (fmt->alternate()) {
      PadAdapter slot;
      // Reuses the state left by key, whose ": " ended in mid-line, so the value follows the key
      // without an indent.
      Formatter w = PadAdapter::wrap(*fmt, &slot, &state);
      result = fmt_value(v, &w).is_err() || w.write_str(",\n").is_err() ? ERR : OK;
    } else {
      result = fmt_value(v, fmt);
    }
    // After a failed write has_key stays set, which does no harm: key and the finish calls return
    // on the error before they look at it.
    if (result.is_ok()) has_key = false;
  }
  has_fields = true;
  return *this;
}

Result DebugMap::finish() {
  if (result.is_err()) return result;
  // A key without its value is a caller's mistake and panics, but a stored write error takes
  // precedence.
  if (has_key) panicking::panic("attempted to finish a map with a partial entry");
  result = fmt->write_str("}");
  return result;
}

Result DebugMap::finish_non_exhaustive() {
  if (result.is_err()) return result;
  if (has_key) panicking::panic("attempted to finish a map with a partial entry");
  if (!has_fields) {
    result = fmt->write_str("..}");
  } else if (fmt->alternate()) {
    result = write_padded(*fmt, "..\n").is_err() ? ERR : fmt->write_str("}");
  } else {
    result = fmt->write_str(", ..}");
  }
  return result;
}

// One-call shortcuts for records and tuples with a fixed number of fields.

Result Formatter::debug_struct_field1_finish(Str name, Str n1, DebugValue v1) {
  // The builder is a temporary that field returns by reference; it lives until the end of this
  // full expression, after finish has returned its result by value.
  return debug_struct(name).field(n1, v1).finish();
}
Result Formatter::debug_struct_field2_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2) {
  return debug_struct(name).field(n1, v1).field(n2, v2).finish();
}
Result Formatter::debug_struct_field3_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2, Str n3,
                                             DebugValue v3) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).finish();
}
Result Formatter::debug_struct_field4_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2, Str n3,
                                             DebugValue v3, Str n4, DebugValue v4) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).finish();
}
Result Formatter::debug_struct_field5_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2, Str n3,
                                             DebugValue v3, Str n4, DebugValue v4, Str n5, DebugValue v5) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).field(n5, v5).finish();
}
Result Formatter::debug_struct_fields_finish(Str name, Slice<const Str> names, Slice<const DebugValue> values) {
  // Checked before the name is written, so a mismatch panics without partial output and the loop
  // can index both slices by one counter.
  if (names.len != values.len)
    panicking::panic_fmt(format_args<"assertion `left == right` failed\n  left: {:?}\n right: {:?}">(names.len,
                                                                                                    values.len));
  DebugStruct b = debug_struct(name);
  // The loop does not stop on an error; field skips its writes once result holds one, and finish
  // reports it.
  for (usize i = 0; i < names.len; ++i) b.field(names[i], values[i]);
  return b.finish();
}

Result Formatter::debug_tuple_field1_finish(Str name, DebugValue v1) { return debug_tuple(name).field(v1).finish(); }
Result Formatter::debug_tuple_field2_finish(Str name, DebugValue v1, DebugValue v2) {
  return debug_tuple(name).field(v1).field(v2).finish();
}
Result Formatter::debug_tuple_field3_finish(Str name, DebugValue v1, DebugValue v2, DebugValue v3) {
  return debug_tuple(name).field(v1).field(v2).field(v3).finish();
}
Result Formatter::debug_tuple_field4_finish(Str name, DebugValue v1, DebugValue v2, DebugValue v3, DebugValue v4) {
  return debug_tuple(name).field(v1).field(v2).field(v3).field(v4).finish();
}
Result Formatter::debug_tuple_field5_finish(Str name, DebugValue v1, DebugValue v2, DebugValue v3, DebugValue v4,
                                            DebugValue v5) {
  return debug_tuple(name).field(v1).field(v2).field(v3).field(v4).field(v5).finish();
}
Result Formatter::debug_tuple_fields_finish(Str name, Slice<const DebugValue> values) {
  DebugTuple b = debug_tuple(name);
  // With no values the loop adds nothing and finish writes no parentheses, leaving just the name.
  for (const DebugValue& v : values) b.field(v);
  return b.finish();
}

}  // namespace keel::fmt
