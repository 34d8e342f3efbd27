// keel::panic::PanicPayload: the interface of a panic payload in flight, as a table of
// operations that the panic handler and the unwinding runtime call.
#pragma once

#include "keel/any.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"

namespace keel::panic {

// Slot order: drop, size, alignment, then fmt, take_box, get, as_str.
struct PanicPayloadVTable {
  void (*drop)(void* self);
  usize size;
  usize align;
  // Writes the payload's display form.
  fmt::Result (*fmt)(void* self, fmt::Formatter* f);
  // Moves the payload out as an owning pointer; the exception carries it from here on.
  any::RawBoxAny (*take_box)(void* self);
  // Borrows the payload.
  any::RawAnyRef (*get)(void* self);
  // The payload as a string view, when it is one.
  Option<Str> (*as_str)(void* self);
};

// A mutable reference to a payload: (data pointer, table pointer).
struct PanicPayloadRef {
  void* data;
  const PanicPayloadVTable* vtable;

  fmt::Result fmt(fmt::Formatter* f) const { return vtable->fmt(data, f); }
  any::RawBoxAny take_box() const { return vtable->take_box(data); }
  any::RawAnyRef get() const { return vtable->get(data); }
  Option<Str> as_str() const { return vtable->as_str(data); }
};
static_assert(sizeof(PanicPayloadRef) == 16);

// The as_str of payloads that have no string form.
inline Option<Str> payload_no_str(void*) { return None; }

}  // namespace keel::panic
