// alloc::Box<T>: an owning pointer to one heap value, allocated through the entry points.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "alloc/alloc.h"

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
  Box& operator=(Box&& o) noexcept(std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() noexcept(std::is_nothrow_destructible_v<T>) { reset(); }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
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
  explicit Box(T* p) : ptr_(p) {}
  T* ptr_;
};

}  // namespace alloc
