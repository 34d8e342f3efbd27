// Owning pointers to type-erased callables: a data pointer and an operations table of drop,
// size, alignment, then the call forms. The layout compiled callers use for boxed closures.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/alloc.h"
#include "hesk/panic.h"
#include "keel/construct.h"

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
  if (!p) ::alloc::alloc::handle_alloc_error({sizeof(D), alignof(D)});
  std::construct_at(static_cast<D*>(p), std::forward<F>(f));
  return p;
}

// What both boxes share: the (data, table) pair, moving it, and dropping and freeing the
// callable. VT starts with drop, size and align.
template <class VT>
class ErasedBox {
 public:
  ErasedBox(const ErasedBox&) = delete;
  ErasedBox& operator=(const ErasedBox&) = delete;

  explicit operator bool() const { return data_ != nullptr; }

  // Drops the callable and frees its memory (also when the drop panics).
  void reset() {
    if (!data_) return;
    struct Free {
      void* p;
      const VT* vt;
      ~Free() { __vorn_dealloc(p, vt->size, vt->align); }
    } storage{data_, vtable_};
    data_ = nullptr;
    storage.vt->drop(storage.p);
  }

 protected:
  constexpr ErasedBox() : data_(nullptr), vtable_(nullptr) {}
  ErasedBox(void* d, const VT* vt) : data_(d), vtable_(vt) {}
  ErasedBox(ErasedBox&& o) noexcept : data_(o.data_), vtable_(o.vtable_) { o.data_ = nullptr; }
  // Dropping the callable runs program code, whose panic unwinds out of these two.
  ErasedBox& operator=(ErasedBox&& o) noexcept(false) {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vtable_ = o.vtable_;
      o.data_ = nullptr;
    }
    return *this;
  }
  ~ErasedBox() noexcept(false) {
    if (data_) panic::run_in_drop([this] { reset(); });
  }

  void* data_;
  const VT* vtable_;
};
}  // namespace detail

template <class Sig>
class BoxFnOnce;

// An owning pointer to a callable that may be called once.
template <class R, class... A>
class BoxFnOnce<R(A...)> : public detail::ErasedBox<FnOnceVTable<R(A...)>> {
  using Base = detail::ErasedBox<FnOnceVTable<R(A...)>>;
  using Base::data_;
  using Base::vtable_;

 public:
  using VTable = FnOnceVTable<R(A...)>;

  constexpr BoxFnOnce() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, BoxFnOnce>)
  static BoxFnOnce make(F&& f) {
    using D = std::decay_t<F>;
    return BoxFnOnce(detail::alloc_value(std::forward<F>(f)), &detail::Ops<D, R, A...>::ONCE);
  }
  static BoxFnOnce from_raw(void* data, const VTable* vtable) { return BoxFnOnce(data, vtable); }

  BoxFnOnce(BoxFnOnce&&) noexcept = default;
  BoxFnOnce& operator=(BoxFnOnce&&) noexcept(false) = default;  // drops the old callable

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

 private:
  BoxFnOnce(void* d, const VTable* vt) : Base(d, vt) {}
};

template <class Sig>
class BoxFn;

// An owning pointer to a callable that may be called any number of times, also concurrently
// (call by shared reference).
template <class R, class... A>
class BoxFn<R(A...)> : public detail::ErasedBox<FnVTable<R(A...)>> {
  using Base = detail::ErasedBox<FnVTable<R(A...)>>;
  using Base::data_;
  using Base::vtable_;

 public:
  using VTable = FnVTable<R(A...)>;

  constexpr BoxFn() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, BoxFn>)
  static BoxFn make(F&& f) {
    using D = std::decay_t<F>;
    return BoxFn(detail::alloc_value(std::forward<F>(f)), &detail::Ops<D, R, A...>::FN);
  }
  BoxFn(BoxFn&&) noexcept = default;
  BoxFn& operator=(BoxFn&&) noexcept(false) = default;  // drops the old callable

  R operator()(A... args) const { return vtable_->call(data_, std::forward<A>(args)...); }

 private:
  BoxFn(void* d, const VTable* vt) : Base(d, vt) {}
};

}  // namespace hesk::thread::boxed_fn
