// alloc::BoxAny: the owning pointer to a type-erased value (a panic payload, for instance).
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/alloc.h"
#include "keel/any.h"
#include "keel/construct.h"
#include "keel/fmt/rt.h"

namespace alloc {

// Runs the value's drop and frees its storage (when it has any). The raw pointer is consumed.
inline void drop_raw_box_any(keel::any::RawBoxAny b) {
  b.vtable->drop(b.data);
  if (b.vtable->size != 0) __vorn_dealloc(b.data, b.vtable->size, b.vtable->align);
}

// Moves `value` into fresh storage; allocation failure takes the allocation-error path.
template <class T>
keel::any::RawBoxAny box_any_raw(T&& value) {
  using V = std::remove_cvref_t<T>;
  V* p = alloc::alloc_one<V>();
  std::construct_at(p, std::forward<T>(value));
  return keel::any::RawBoxAny{p, &keel::any::ANY_VTABLE<V>};
}

class BoxAny {
 public:
  explicit BoxAny(keel::any::RawBoxAny raw) : raw_(raw) {}
  // A type-erased value has no text of its own: "Any { .. }".
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.pad("Any { .. }"); }
  template <class T>
  static BoxAny make(T&& value) {
    return BoxAny(box_any_raw(std::forward<T>(value)));
  }
  BoxAny(BoxAny&& o) noexcept : raw_(o.raw_) { o.raw_.data = nullptr; }
  BoxAny& operator=(BoxAny&& o) noexcept {
    if (this != &o) {
      reset();
      raw_ = o.raw_;
      o.raw_.data = nullptr;
    }
    return *this;
  }
  BoxAny(const BoxAny&) = delete;
  BoxAny& operator=(const BoxAny&) = delete;
  // Dropping a payload may itself panic, so the destructor may unwind.
  ~BoxAny() noexcept(false) { reset(); }

  keel::any::TypeId type_id() const { return raw_.vtable->type_id(raw_.data); }
  template <class T>
  bool is() const {
    return raw_.as_ref().is<T>();
  }
  template <class T>
  T* downcast_ref() const {
    return is<T>() ? static_cast<T*>(raw_.data) : nullptr;
  }
  keel::any::RawAnyRef as_ref() const { return raw_.as_ref(); }
  const keel::any::RawBoxAny& raw() const { return raw_; }
  // Gives up ownership.
  keel::any::RawBoxAny into_raw() {
    keel::any::RawBoxAny r = raw_;
    raw_.data = nullptr;
    return r;
  }

 private:
  void reset() {
    if (raw_.data) {
      keel::any::RawBoxAny r = raw_;
      raw_.data = nullptr;
      drop_raw_box_any(r);
    }
  }
  keel::any::RawBoxAny raw_;
};

}  // namespace alloc
