// The Debug builders (records, tuples, lists, sets, maps) and PadAdapter, the indenting sink
// of their pretty ({:#?}) form. They live on the caller's stack and never allocate; the
// first error is sticky and comes back from finish().
#pragma once

#include "keel/fmt/rt.h"
#include "keel/fmt/traits.h"

namespace keel::fmt {

// Indentation state shared by the pieces of one map entry: whether the next byte starts a
// line (and so gets the 4-space indent first).
struct PadAdapterState {
  bool on_newline = true;
};

// A text sink that indents every line written through it by 4 spaces.
struct PadAdapter {
  Sink buf;
  PadAdapterState* state;

  // A Formatter with all of `f`'s options whose sink is `*slot`, a PadAdapter around f's
  // sink with `state`.
  HESK_EXPORT static Formatter wrap(Formatter& f, PadAdapter* slot, PadAdapterState* state);
  HESK_EXPORT Result write_str(Str s);
  HESK_EXPORT Result write_char(u32 c);
  Sink as_sink() { return Sink{this, &VTABLE}; }

  HESK_EXPORT static const WriteVTable VTABLE;
};

struct DebugStruct {
  Formatter* fmt;
  Result result;
  bool has_fields;

  HESK_EXPORT DebugStruct& field(Str name, DebugValue value);
  template <class T>
  DebugStruct& field(Str name, const T& value) {
    return field(name, debug_value(value));
  }
  HESK_EXPORT Result finish();
  HESK_EXPORT Result finish_non_exhaustive();
};

struct DebugTuple {
  usize fields;
  Formatter* fmt;
  Result result;
  bool empty_name;

  HESK_EXPORT DebugTuple& field(DebugValue value);
  template <class T>
  DebugTuple& field(const T& value) {
    return field(debug_value(value));
  }
  HESK_EXPORT Result finish();
  HESK_EXPORT Result finish_non_exhaustive();
};

// The shared part of the list and set builders.
struct DebugInner {
  Formatter* fmt;
  Result result;
  bool has_fields;

  HESK_EXPORT void entry(DebugValue value);
};

struct DebugList {
  DebugInner inner;

  DebugList& entry(DebugValue value) {
    inner.entry(value);
    return *this;
  }
  template <class T>
  DebugList& entry(const T& value) {
    return entry(debug_value(value));
  }
  template <class R>
  DebugList& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  HESK_EXPORT Result finish();
  HESK_EXPORT Result finish_non_exhaustive();
};

struct DebugSet {
  DebugInner inner;

  DebugSet& entry(DebugValue value) {
    inner.entry(value);
    return *this;
  }
  template <class T>
  DebugSet& entry(const T& value) {
    return entry(debug_value(value));
  }
  template <class R>
  DebugSet& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  HESK_EXPORT Result finish();
  HESK_EXPORT Result finish_non_exhaustive();
};

struct DebugMap {
  Formatter* fmt;
  Result result;
  bool has_fields;
  bool has_key;
  PadAdapterState state;

  // Misuse panics: a key while a value is pending, a value without a key, and finishing
  // with a key pending.
  HESK_EXPORT DebugMap& key(DebugValue k);
  HESK_EXPORT DebugMap& value(DebugValue v);
  DebugMap& entry(DebugValue k, DebugValue v) {
    key(k);
    return value(v);
  }
  template <class K>
  DebugMap& key(const K& k) {
    return key(debug_value(k));
  }
  template <class V>
  DebugMap& value(const V& v) {
    return value(debug_value(v));
  }
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v) {
    return entry(debug_value(k), debug_value(v));
  }
  // Each element of `range` is a pair-like (key, value) that destructures into two.
  template <class R>
  DebugMap& entries(const R& range) {
    for (const auto& [k, v] : range) entry(k, v);
    return *this;
  }
  HESK_EXPORT Result finish();
  HESK_EXPORT Result finish_non_exhaustive();
};

}  // namespace keel::fmt
