// alloc::Box<T>: an owning pointer to one heap value, allocated through the entry points.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/alloc.h"
#include "keel/construct.h"
#include "keel/panicking.h"

namespace alloc {

template <class T>
class Box {
 public:
  constexpr Box() : ptr_(nullptr) {}
  template <class... A>
  static Box make(A&&... args) {
    T* p = alloc::alloc_one<T>();
    std::construct_at(p, std::forward<A>(args)...);
    return Box(p);
  }
  static Box from_raw(T* p) { return Box(p); }
  Box(Box&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
  // Destroying the value runs its destructor, which may panic.
  Box& operator=(Box&& o) noexcept(keel::NOTHROW_DROP<T>) {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() noexcept(keel::NOTHROW_DROP<T>) { reset(); }

  T* get() const { return ptr_; }
  // An empty Box (moved from or default-made) panics at the caller's line.
  T& operator*() const { return *live(__builtin_return_address(0)); }
  T* operator->() const { return live(__builtin_return_address(0)); }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* into_raw() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void reset() {
    if (ptr_) {
      // The storage is freed also when the value's destructor panics.
      struct Free {
        T* p;
        ~Free() { alloc::dealloc_one(p); }
      } storage{ptr_};
      ptr_ = nullptr;
      storage.p->~T();
    }
  }

 private:
  // The pointer, or the panic at the operator's call site when it is null.
  HESK_ALWAYS_INLINE auto* live(const void* operator_return) const {
    if (HESK_UNLIKELY(!ptr_)) keel::panicking::operator_panic("use of an empty or moved-from Box", operator_return);
    return ptr_;
  }
  explicit Box(T* p) : ptr_(p) {}
  T* ptr_;
};

}  // namespace alloc
