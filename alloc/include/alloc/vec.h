// alloc::Vec<T>: a growable buffer { cap, ptr, len } that grows by the runtime's policy.
#pragma once

#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "alloc/raw_vec.h"
#include "keel/construct.h"
#include "keel/panic/location.h"
#include "keel/slice.h"

namespace alloc {

namespace vec {
// Keeps a run of elements in one buffer: the first len_ slots are constructed, the rest up to
// buf_.cap are raw memory. Adding methods first make room through the raw_vec functions, which see
// only an element's size and alignment, then construct in place and raise len_. pop, remove and
// swap_remove move the element out and destroy the slot left over at the end. Growth may move the
// buffer, so pointers, slices and references taken earlier must not be used after a call that can
// reallocate.
[[noreturn]] HESK_EXPORT void swap_remove_assert_failed(keel::usize index, keel::usize len, const keel::panic::Location& loc);
[[noreturn]] HESK_EXPORT void insert_assert_failed(keel::usize index, keel::usize len, const keel::panic::Location& loc);
[[noreturn]] HESK_EXPORT void remove_assert_failed(keel::usize index, keel::usize len, const keel::panic::Location& loc);
[[noreturn]] HESK_EXPORT void split_off_assert_failed(keel::usize at, keel::usize len, const keel::panic::Location& loc);
}  // namespace vec

template <class T>
class HESK_OWNER Vec {
 public:
  using usize = keel::usize;
  static constexpr raw_vec::ElemLayout ELEM{sizeof(T), alignof(T)};

  constexpr Vec() : buf_(raw_vec::new_inner(ELEM)), len_(0) {}
  static Vec with_capacity(usize n, keel::panic::Caller loc = HESK_CALLER) {
    Vec v;
    auto r = raw_vec::try_allocate_in(&v.buf_, n, false, ELEM);
    if (r.is_err()) raw_vec::handle_error(r.error(), loc);
    return v;
  }
  static Vec from_slice(keel::Slice<const T> s) {
    Vec v = with_capacity(s.len);
    v.extend_from_slice(s);
    return v;
  }
  // Vec<int> v = {1, 2, 3}: the elements copied, in order.
  Vec(std::initializer_list<T> items, keel::panic::Caller loc = HESK_CALLER) : Vec() {
    reserve(items.size(), loc);
    for (const T& x : items) std::construct_at(data() + len_++, x);
  }
  Vec(Vec&& o) noexcept : buf_(o.buf_), len_(o.len_) {
    o.buf_ = raw_vec::new_inner(ELEM);
    o.len_ = 0;
  }
  // Destroying elements runs their destructors, which may panic.
  Vec& operator=(Vec&& o) noexcept(keel::NOTHROW_DROP<T>) {
    if (this != &o) {
      destroy();
      buf_ = o.buf_;
      len_ = o.len_;
      o.buf_ = raw_vec::new_inner(ELEM);
      o.len_ = 0;
    }
    return *this;
  }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  ~Vec() noexcept(keel::NOTHROW_DROP<T>) { destroy(); }

  Vec clone() const { return from_slice(as_slice()); }

  usize len() const { return len_; }
  usize size() const { return len_; }
  usize capacity() const { return buf_.cap; }
  bool is_empty() const { return len_ == 0; }
  T* data() HESK_LIFETIMEBOUND { return static_cast<T*>(buf_.ptr); }
  const T* data() const HESK_LIFETIMEBOUND { return static_cast<const T*>(buf_.ptr); }
  T* begin() HESK_LIFETIMEBOUND { return data(); }
  T* end() HESK_LIFETIMEBOUND { return data() + len_; }
  const T* begin() const HESK_LIFETIMEBOUND { return data(); }
  const T* end() const HESK_LIFETIMEBOUND { return data() + len_; }
  // Checked access: panics with the bounds-check message at the subscript's location.
  T& operator[](keel::Index i) HESK_LIFETIMEBOUND {
    if (HESK_UNLIKELY(i.i >= len_)) keel::detail::index_fail(i.i, len_, i.loc);
    return data()[i.i];
  }
  const T& operator[](keel::Index i) const HESK_LIFETIMEBOUND {
    if (HESK_UNLIKELY(i.i >= len_)) keel::detail::index_fail(i.i, len_, i.loc);
    return data()[i.i];
  }
  T& get_unchecked(usize i) { return data()[i]; }
  const T& get_unchecked(usize i) const { return data()[i]; }
  T& back() HESK_LIFETIMEBOUND { return data()[len_ - 1]; }
  keel::Slice<T> as_mut_slice() HESK_LIFETIMEBOUND { return keel::Slice<T>(data(), len_); }
  keel::Slice<const T> as_slice() const HESK_LIFETIMEBOUND { return keel::Slice<const T>(data(), len_); }

  // The value is taken by value, so v.push(v[0]) has its own copy before growth can move the
  // buffer.
  void push(T value, keel::panic::Caller loc = HESK_CALLER) {
    if (HESK_UNLIKELY(len_ == buf_.cap)) raw_vec::grow_one(&buf_, ELEM, loc);
    std::construct_at(data() + len_, std::move(value));
    ++len_;
  }
  template <class... A>
  T& emplace(A&&... args) {
    if (HESK_UNLIKELY(len_ == buf_.cap)) raw_vec::grow_one(&buf_, ELEM, HESK_CALLER);
    T* slot = std::construct_at(data() + len_, std::forward<A>(args)...);
    ++len_;
    return *slot;
  }
  keel::Option<T> pop() {
    if (len_ == 0) return keel::None;
    // The length drops first, so the slot is already outside the vector while its element is moved
    // out and destroyed.
    --len_;
    T out(std::move(data()[len_]));
    data()[len_].~T();
    return out;
  }
  void reserve(usize additional, keel::panic::Caller loc = HESK_CALLER) {
    if (raw_vec::needs_to_grow(buf_, len_, additional)) raw_vec::reserve_slow(&buf_, len_, additional, ELEM, loc);
  }
  // Reports failure to the caller instead of panicking; the buffer and length are then unchanged.
  raw_vec::ReserveResult try_reserve(usize additional) {
    if (!raw_vec::needs_to_grow(buf_, len_, additional)) return keel::Ok();
    return raw_vec::grow_amortized(&buf_, len_, additional, ELEM);
  }
  raw_vec::ReserveResult try_reserve_exact(usize additional) {
    if (!raw_vec::needs_to_grow(buf_, len_, additional)) return keel::Ok();
    return raw_vec::grow_exact(&buf_, len_, additional, ELEM);
  }
  // `s` may view this vector's own elements: it is re-based when the buffer moves.
  void extend_from_slice(keel::Slice<const T> s, keel::panic::Caller loc = HESK_CALLER) {
    if (raw_vec::needs_to_grow(buf_, len_, s.len)) {
      // The byte offset is unsigned, so a slice below the buffer wraps to a huge value and one
      // test covers both ends. With four 4-byte elements, a slice starting at element 2 gives 8,
      // which is below 16, and is re-based; it must be computed before the old buffer is gone.
      auto at = reinterpret_cast<usize>(s.ptr) - reinterpret_cast<usize>(data());
      bool inside = at < len_ * sizeof(T);
      raw_vec::reserve_slow(&buf_, len_, s.len, ELEM, loc);
      if (inside) s.ptr = reinterpret_cast<const T*>(reinterpret_cast<const char*>(data()) + at);
    }
    T* dst = data() + len_;
    if constexpr (std::is_trivially_copyable_v<T>) {
      // An empty slice may carry a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (s.len) __builtin_memcpy(dst, s.ptr, s.len * sizeof(T));
    } else {
      for (usize i = 0; i < s.len; ++i) std::construct_at(dst + i, s.ptr[i]);
    }
    len_ += s.len;
  }
  // Destroys from the last element backwards, lowering len_ before each destructor so that no
  // element can be destroyed twice. Does nothing when n is not below the length.
  void truncate(usize n) {
    while (len_ > n) {
      --len_;
      data()[len_].~T();
    }
  }
  void clear() { truncate(0); }
  void insert(usize index, T value, keel::panic::Caller loc = HESK_CALLER) {
    if (index > len_) vec::insert_assert_failed(index, len_, loc);
    if (len_ == buf_.cap) raw_vec::grow_one(&buf_, ELEM, loc);
    T* p = data();
    if (index < len_) {
      // The slot past the end is raw memory, so the last element is constructed there, while the
      // others are move-assigned from the back. Inserting x at 1 in [a, b, c, d] constructs d in
      // slot 4, moves c to 3 and b to 2, then assigns x to slot 1.
      std::construct_at(p + len_, std::move(p[len_ - 1]));
      for (usize i = len_ - 1; i > index; --i) p[i] = std::move(p[i - 1]);
      p[index] = std::move(value);
    } else {
      std::construct_at(p + len_, std::move(value));
    }
    ++len_;
  }
  T remove(usize index, keel::panic::Caller loc = HESK_CALLER) {
    if (index >= len_) vec::remove_assert_failed(index, len_, loc);
    T* p = data();
    T out(std::move(p[index]));
    // Shifts the tail down one place, keeping the order; the last slot is left moved-from and is
    // destroyed below.
    for (usize i = index; i + 1 < len_; ++i) p[i] = std::move(p[i + 1]);
    --len_;
    p[len_].~T();
    return out;
  }
  T swap_remove(usize index, keel::panic::Caller loc = HESK_CALLER) {
    if (index >= len_) vec::swap_remove_assert_failed(index, len_, loc);
    T* p = data();
    T out(std::move(p[index]));
    // Fills the gap with the last element in constant time, at the cost of order: removing index 1
    // from [a, b, c, d] leaves [a, d, c]. The test avoids moving the last element onto itself.
    if (index != len_ - 1) p[index] = std::move(p[len_ - 1]);
    --len_;
    p[len_].~T();
    return out;
  }
  // Sets the length after the caller has initialised elements [len, n) in the spare capacity.
  void set_len(usize n) { len_ = n; }
  keel::Slice<T> spare_capacity() { return keel::Slice<T>(data() + len_, buf_.cap - len_); }
  void shrink_to_fit() {
    if (buf_.cap > len_) {
      auto r = raw_vec::shrink(&buf_, len_, ELEM);
      if (r.is_err()) raw_vec::handle_error(r.error());
    }
  }
  // Releases ownership of the buffer: (ptr, len, cap).
  raw_vec::RawVecInner into_raw_parts(usize* len) {
    *len = len_;
    raw_vec::RawVecInner out = buf_;
    // The caller now owns both the buffer and its elements; this vector is empty and will destroy
    // neither.
    buf_ = raw_vec::new_inner(ELEM);
    len_ = 0;
    return out;
  }
  // Takes ownership. The buffer must match what deallocate will later hand back, cap elements of T
  // at T's alignment, and its first len slots must be constructed.
  static Vec from_raw_parts(raw_vec::RawVecInner buf, usize len) {
    Vec v;
    v.buf_ = buf;
    v.len_ = len;
    return v;
  }

 private:
  // The buffer is freed also when an element's destructor panics (the elements after it are
  // then left undropped).
  void destroy() {
    struct Free {
      Vec* v;
      ~Free() {
        // A vector that never allocated has nothing to give back: no call on that path.
        if (v->buf_.cap != 0) raw_vec::deallocate(&v->buf_, ELEM);
        v->len_ = 0;
      }
    } storage{this};
    if constexpr (!std::is_trivially_destructible_v<T>) {
      const usize n = len_;
      // The length is cleared before any destructor runs, so a panic partway leaves no destroyed
      // element counted as live.
      len_ = 0;
      for (usize i = 0; i < n; ++i) data()[i].~T();
    }
  }

  raw_vec::RawVecInner buf_;
  usize len_;
};

}  // namespace alloc

// The Debug form of a vector is that of its elements as a list.
#include "keel/fmt/format.h"

namespace keel::fmt {
template <class T>
struct Debug<alloc::Vec<T>> {
  static Result fmt(const alloc::Vec<T>& v, Formatter& f) { return Debug<Slice<const T>>::fmt(v.as_slice(), f); }
};
}  // namespace keel::fmt
