// A shared counted pointer for the thread front end's records (packets, scope data, hook
// nodes): strong count, weak count, then the value. Relaxed increment, release decrement,
// and an acquire load of the count (the fence's ordering) before the value is destroyed.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/alloc.h"
#include "keel/construct.h"
#include "keel/panicking.h"

namespace hesk::thread::shared {

using keel::usize;

[[noreturn]] HESK_EXPORT HESK_COLD void refcount_overflow();

template <class T>
struct SharedInner {
  usize strong;
  usize weak;
  T value;
};

template <class T>
class Shared {
 public:
  constexpr Shared() : p_(nullptr) {}
  template <class... A>
  static Shared make(A&&... args) {
    SharedInner<T>* p = ::alloc::alloc::alloc_one<SharedInner<T>>();
    p->strong = 1;
    p->weak = 1;
    std::construct_at(&p->value, std::forward<A>(args)...);
    return Shared(p);
  }
  Shared(const Shared& o) : p_(o.p_) {
    if (p_ && HESK_UNLIKELY(__atomic_fetch_add(&p_->strong, 1, __ATOMIC_RELAXED) > usize(INTPTR_MAX)))
      refcount_overflow();
  }
  Shared(Shared&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Another owner of the same value.
  Shared clone() const { return *this; }
  Shared& operator=(Shared o) noexcept(std::is_nothrow_destructible_v<T>) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Shared() noexcept(std::is_nothrow_destructible_v<T>) { reset(); }

  explicit operator bool() const { return p_ != nullptr; }
  // Null when empty (moved from or default-made); `*`, `->` and strong_count panic then.
  T* get() const { return p_ ? &p_->value : nullptr; }
  T& operator*() const { return live(__builtin_return_address(0))->value; }
  T* operator->() const { return &live(__builtin_return_address(0))->value; }
  usize strong_count(keel::panic::Caller loc = HESK_CALLER) const {
    if (HESK_UNLIKELY(!p_)) keel::panicking::panic("use of an empty or moved-from Shared", loc);
    return __atomic_load_n(&p_->strong, __ATOMIC_ACQUIRE);
  }
  // The value if this is the only reference.
  T* get_mut() const { return p_ && __atomic_load_n(&p_->strong, __ATOMIC_ACQUIRE) == 1 ? &p_->value : nullptr; }

  void reset() {
    SharedInner<T>* p = p_;
    p_ = nullptr;
    if (p && __atomic_fetch_sub(&p->strong, 1, __ATOMIC_RELEASE) == 1) {
      (void)__atomic_load_n(&p->strong, __ATOMIC_ACQUIRE);
      std::destroy_at(&p->value);
      if (__atomic_fetch_sub(&p->weak, 1, __ATOMIC_RELEASE) == 1) {
        (void)__atomic_load_n(&p->weak, __ATOMIC_ACQUIRE);
        ::alloc::alloc::dealloc_one(p);
      }
    }
  }

 private:
  // The pointer, or the panic at the operator's call site when it is null.
  HESK_ALWAYS_INLINE auto* live(const void* operator_return) const {
    if (HESK_UNLIKELY(!p_)) keel::panicking::operator_panic("use of an empty or moved-from Shared", operator_return);
    return p_;
  }
  explicit Shared(SharedInner<T>* p) : p_(p) {}
  SharedInner<T>* p_;
};

}  // namespace hesk::thread::shared
