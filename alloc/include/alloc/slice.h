// Sorting a span in place keeping the order of equal elements (driftsort, with heap scratch
// when the stack buffer is too small), from C++: any contiguous range with an is_less
// comparator.
#pragma once

#include <utility>

#include "alloc/alloc.h"
#include "alloc/vec.h"
#include "keel/slice.h"
#include "keel/slice/sort.h"
#include "keel/slice/sort/stable.h"

namespace alloc::slice {

using keel::usize;

// Scratch for the stable sort from the allocation entry points; failure goes to the
// allocation-error path.
template <class T>
struct HeapScratch {
  T* allocate(usize n) {
    void* p = __vorn_alloc(n * sizeof(T), alignof(T));
    if (!p) ::alloc::alloc::handle_alloc_error(::alloc::alloc::Layout{n * sizeof(T), alignof(T)});
    return static_cast<T*>(p);
  }
  void deallocate(T* p, usize n) { __vorn_dealloc(p, n * sizeof(T), alignof(T)); }
};

template <class T, class F>
void stable_sort(T* v, usize len, F& is_less) {
  HeapScratch<T> heap;
  if constexpr (keel::slice::sort::TriviallyRelocatable<T>) {
    keel::slice::sort::stable::sort(v, len, is_less, heap);
  } else {
    // Elements that cannot be moved bytewise: sort pointers to them, then move each element
    // to its place along the cycles of that permutation.
    if (len < 2) return;
    Vec<T*> order = Vec<T*>::with_capacity(len);
    for (usize i = 0; i < len; ++i) order.push(v + i);
    auto by_target = [&is_less](T* a, T* b) { return is_less(*a, *b); };
    HeapScratch<T*> pheap;
    keel::slice::sort::stable::sort(order.data(), len, by_target, pheap);
    T** o = order.data();
    for (usize i = 0; i < len; ++i) {
      if (o[i] == v + i) continue;
      T tmp(std::move(v[i]));
      usize j = i;
      for (;;) {
        usize k = usize(o[j] - v);
        o[j] = v + j;
        if (k == i) {
          v[j] = std::move(tmp);
          break;
        }
        v[j] = std::move(v[k]);
        j = k;
      }
    }
  }
}

template <class T, class F = keel::slice::sort::Less>
void sort_by(keel::Slice<T> v, F is_less = {}) {
  stable_sort(v.ptr, v.len, is_less);
}

template <keel::slice::sort::ContiguousRange R, class F = keel::slice::sort::Less>
void sort(R&& range, F is_less = {}) {
  stable_sort(keel::slice::sort::range_data(range), keel::slice::sort::range_len(range), is_less);
}

// Orders by key(element) < key(other), keeping equal keys in their order.
template <keel::slice::sort::ContiguousRange R, class K>
void sort_by_key(R&& range, K key) {
  sort(range, [&key](const auto& a, const auto& b) { return key(a) < key(b); });
}

using keel::slice::sort_unstable;
using keel::slice::sort_unstable_by;
using keel::slice::sort_unstable_by_key;

}  // namespace alloc::slice
