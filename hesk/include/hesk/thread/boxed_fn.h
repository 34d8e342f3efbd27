// Owning pointers to type-erased callables: a data pointer and an operations table of drop,
// size, alignment, then the call forms. The layout compiled callers use for boxed closures.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "alloc/alloc.h"

namespace hesk::thread::boxed_fn {

using keel::usize;

template <class Sig>
struct FnOnceVTable;
// drop, size, align, call_once. call_once runs the callable and destroys it in place; the
// box frees the memory afterwards.
template <class R, class... A>
struct FnOnceVTable<R(A...)> {
  void (*drop)(void* self);
  usize size;
  usize align;
  R (*call_once)(void* self, A... args);
};

template <class Sig>
struct FnVTable;
// drop, size, align, call_once, call_mut, call (by shared reference).
template <class R, class... A>
struct FnVTable<R(A...)> {
  void (*drop)(void* self);
  usize size;
  usize align;
  R (*call_once)(void* self, A... args);
  R (*call_mut)(void* self, A... args);
  R (*call)(const void* self, A... args);
};

namespace detail {
template <class F, class R, class... A>
struct Ops {
  static void drop(void* self) { static_cast<F*>(self)->~F(); }
  static R call_once(void* self, A... args) {
    F* f = static_cast<F*>(self);
    struct Destroy {
      F* f;
      ~Destroy() { f->~F(); }
    } destroy{f};
    return (*f)(std::forward<A>(args)...);
  }
  static R call_mut(void* self, A... args) { return (*static_cast<F*>(self))(std::forward<A>(args)...); }
  static R call(const void* self, A... args) {
    return (*static_cast<const F*>(self))(std::forward<A>(args)...);
  }
  static constexpr FnOnceVTable<R(A...)> ONCE{&drop, sizeof(F), alignof(F), &call_once};
  static constexpr FnVTable<R(A...)> FN{&drop, sizeof(F), alignof(F), &call_once, &call_mut, &call};
};

template <class F>
void* alloc_value(F&& f) {
  using D = std::decay_t<F>;
  void* p = __vorn_alloc(sizeof(D), alignof(D));
  if (!p) alloc::alloc::handle_alloc_error({sizeof(D), alignof(D)});
  std::construct_at(static_cast<D*>(p), std::forward<F>(f));
  return p;
}
}  // namespace detail

template <class Sig>
class BoxFnOnce;

// An owning pointer to a callable that may be called once.
template <class R, class... A>
class BoxFnOnce<R(A...)> {
 public:
  using VTable = FnOnceVTable<R(A...)>;

  constexpr BoxFnOnce() : data_(nullptr), vtable_(nullptr) {}
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, BoxFnOnce>)
  static BoxFnOnce make(F&& f) {
    using D = std::decay_t<F>;
    return BoxFnOnce(detail::alloc_value(std::forward<F>(f)), &detail::Ops<D, R, A...>::ONCE);
  }
  static BoxFnOnce from_raw(void* data, const VTable* vtable) { return BoxFnOnce(data, vtable); }

  BoxFnOnce(BoxFnOnce&& o) noexcept : data_(o.data_), vtable_(o.vtable_) { o.data_ = nullptr; }
  BoxFnOnce& operator=(BoxFnOnce&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vtable_ = o.vtable_;
      o.data_ = nullptr;
    }
    return *this;
  }
  BoxFnOnce(const BoxFnOnce&) = delete;
  BoxFnOnce& operator=(const BoxFnOnce&) = delete;
  ~BoxFnOnce() { reset(); }

  explicit operator bool() const { return data_ != nullptr; }
  void* data() const { return data_; }
  const VTable* vtable() const { return vtable_; }

  // Consumes the box: runs the callable, destroys it and frees its memory (also when the call
  // unwinds).
  R call_once(A... args) && {
    struct Free {
      void* p;
      usize size, align;
      ~Free() { __vorn_dealloc(p, size, align); }
    } free{data_, vtable_->size, vtable_->align};
    void* p = data_;
    data_ = nullptr;
    return vtable_->call_once(p, std::forward<A>(args)...);
  }

  void reset() {
    if (data_) {
      vtable_->drop(data_);
      __vorn_dealloc(data_, vtable_->size, vtable_->align);
      data_ = nullptr;
    }
  }

 private:
  BoxFnOnce(void* d, const VTable* vt) : data_(d), vtable_(vt) {}
  void* data_;
  const VTable* vtable_;
};

template <class Sig>
class BoxFn;

// An owning pointer to a callable that may be called any number of times, also concurrently
// (call by shared reference).
template <class R, class... A>
class BoxFn<R(A...)> {
 public:
  using VTable = FnVTable<R(A...)>;

  constexpr BoxFn() : data_(nullptr), vtable_(nullptr) {}
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, BoxFn>)
  static BoxFn make(F&& f) {
    using D = std::decay_t<F>;
    return BoxFn(detail::alloc_value(std::forward<F>(f)), &detail::Ops<D, R, A...>::FN);
  }
  BoxFn(BoxFn&& o) noexcept : data_(o.data_), vtable_(o.vtable_) { o.data_ = nullptr; }
  BoxFn& operator=(BoxFn&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vtable_ = o.vtable_;
      o.data_ = nullptr;
    }
    return *this;
  }
  BoxFn(const BoxFn&) = delete;
  BoxFn& operator=(const BoxFn&) = delete;
  ~BoxFn() { reset(); }

  explicit operator bool() const { return data_ != nullptr; }
  R operator()(A... args) const { return vtable_->call(data_, std::forward<A>(args)...); }

  void reset() {
    if (data_) {
      vtable_->drop(data_);
      __vorn_dealloc(data_, vtable_->size, vtable_->align);
      data_ = nullptr;
    }
  }

 private:
  BoxFn(void* d, const VTable* vt) : data_(d), vtable_(vt) {}
  void* data_;
  const VTable* vtable_;
};

}  // namespace hesk::thread::boxed_fn
