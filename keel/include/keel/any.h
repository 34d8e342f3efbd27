// Type identities and type-erased values: the 128-bit identity of a type, the operations table
// (drop, size, alignment, type_id) and the borrowed and owning raw fat pointers built on it.
#pragma once

#include <type_traits>

#include "keel/base.h"
#include "keel/str/str.h"

namespace keel::any {

// The 128-bit identity of a type. Shared by the library and every program, so it must come out
// the same whichever compiler builds the two sides: it is a hash of the type's spelled name.
using TypeId = u128;

namespace detail {

// The name of T as the compiler spells it, cut out of the function signature. GCC writes
// "... [with T = NAME; other = ...]", Clang "... [T = NAME]".
template <class T>
constexpr Str type_name_of() {
  constexpr Str sig = Str::from_cstr(__PRETTY_FUNCTION__);
  constexpr Str marker = "T = ";
  usize start = 0;
  for (usize i = 0; i + marker.len <= sig.len; ++i) {
    if (sig.sub(i, i + marker.len) == marker) {
      start = i + marker.len;
      break;
    }
  }
  usize end = sig.len;
  if (end > start && sig[end - 1] == ']') --end;
  for (usize i = start; i < end; ++i) {
    if (sig[i] == ';') {
      end = i;
      break;
    }
  }
  return sig.sub(start, end);
}

// FNV-1a over the name, 128-bit variant.
constexpr TypeId hash_name(Str name) {
  constexpr TypeId PRIME = (TypeId(1) << 88) + 0x13B;
  constexpr TypeId OFFSET = (TypeId(0x6c62272e07bb0142ULL) << 64) | TypeId(0x62b821756295c58dULL);
  TypeId h = OFFSET;
  for (usize i = 0; i < name.len; ++i) {
    h ^= TypeId(u8(name[i]));
    h *= PRIME;
  }
  return h;
}

}  // namespace detail

// The identity of T, ignoring top-level const/volatile and references. Two distinct types in
// anonymous namespaces of different files with the same spelled name share an identity.
template <class T>
inline constexpr TypeId TYPE_ID = detail::hash_name(detail::type_name_of<std::remove_cvref_t<T>>());
template <class T>
constexpr TypeId type_id_of() {
  return TYPE_ID<T>;
}

// The operations table of a type-erased value, in slot order.
struct AnyVTable {
  void (*drop)(void* self);
  usize size;
  usize align;
  TypeId (*type_id)(const void* self);
};

namespace detail {
template <class T>
void drop_value(void* self) {
  static_cast<T*>(self)->~T();
}
template <class T>
TypeId type_id_value(const void*) {
  return type_id_of<T>();
}
inline void drop_nothing(void*) {}
}  // namespace detail

// The table of values of type T.
template <class T>
inline constexpr AnyVTable ANY_VTABLE{&detail::drop_value<T>, sizeof(T), alignof(T), &detail::type_id_value<T>};

// The zero-sized value left behind when a payload is moved out of its box: no storage, no drop.
struct Empty {};
inline constexpr AnyVTable EMPTY_VTABLE{&detail::drop_nothing, 0, 1, &detail::type_id_value<Empty>};

// A borrowed type-erased value (data pointer, table pointer).
struct RawAnyRef {
  const void* data;
  const AnyVTable* vtable;

  TypeId type_id() const { return vtable->type_id(data); }
  template <class T>
  bool is() const {
    return type_id() == type_id_of<T>();
  }
  template <class T>
  const T* downcast_ref() const {
    return is<T>() ? static_cast<const T*>(data) : nullptr;
  }
};

// An owning pointer to a type-erased value, as it travels through the runtime's interfaces.
// Storage of a non-zero size was allocated through __vorn_alloc with the table's size and
// alignment; a zero size means there is no storage (the data pointer is only a placeholder).
struct RawBoxAny {
  void* data;
  const AnyVTable* vtable;

  RawAnyRef as_ref() const { return RawAnyRef{data, vtable}; }
};
static_assert(sizeof(RawBoxAny) == 16 && sizeof(RawAnyRef) == 16);

}  // namespace keel::any
