// The unstable sort: ipnsort, a pattern-defeating introsort that falls back to heapsort after
// 2 * log2(len) poor pivots.
#pragma once

#include <utility>

#include "keel/slice/sort/shared.h"

namespace keel::slice::sort::unstable {

using shared::SMALL_SORT_THRESHOLD;

// Sift-down over v[0..len) from `node`, moving to the greater child while the node is less.
template <class T, class F>
void sift_down(T* v, usize len, usize node, F& is_less) {
  using std::swap;
  for (;;) {
    usize child = 2 * node + 1;
    if (child >= len) return;
    if (child + 1 < len) child += usize(is_less(v[child], v[child + 1]));
    if (!is_less(v[node], v[child])) return;
    swap(v[node], v[child]);
    node = child;
  }
}

template <class T, class F>
void heapsort(T* v, usize len, F& is_less) {
  using std::swap;
  for (usize i = len + len / 2; i-- > 0;) {
    usize sift_idx;
    if (i >= len) {
      sift_idx = i - len;
    } else {
      swap(v[0], v[i]);
      sift_idx = 0;
    }
    sift_down(v, i < len ? i : len, sift_idx, is_less);
  }
}

namespace quicksort {

// Moves the elements of v[0..len) for which pred(elem, pivot) holds to the front (in no
// particular order) and returns their count. Branchless cyclic Lomuto: one element is held
// aside in a gap that travels right; an unwinding comparison fills the gap from it.
template <class T, class F>
usize partition_lomuto_branchless_cyclic(T* v, usize len, const T& pivot, F& pred) {
  if (len == 0) return 0;
  if constexpr (TriviallyRelocatable<T>) {
    shared::RawSlot<T> tmp;
    shared::copy1(v, tmp.get());
    shared::GapGuard<T> gap{tmp.get(), v};
    usize num_lt = 0;
    T* right = v + 1;
    T* end = v + len;
    auto step = [&](T* r) {
      bool lt = pred(*r, pivot);
      T* left = v + num_lt;
      shared::move1(left, gap.dst);
      shared::copy1(r, left);
      gap.dst = r;
      num_lt += usize(lt);
    };
    while (right < end) step(right++);
    step(tmp.get());
    return num_lt;
  } else {
    using std::swap;
    usize num_lt = 0;
    for (usize i = 0; i < len; ++i) {
      if (pred(v[i], pivot)) {
        if (i != num_lt) swap(v[i], v[num_lt]);
        ++num_lt;
      }
    }
    return num_lt;
  }
}

// Partitions around v[pivot_pos]: the pivot ends at the returned index, the elements for
// which pred(elem, pivot) holds before it.
template <class T, class F>
usize partition(T* v, usize len, usize pivot_pos, F& pred) {
  using std::swap;
  swap(v[0], v[pivot_pos]);
  usize num_lt;
  if constexpr (TriviallyRelocatable<T>) {
    // A private copy of the pivot: no store into v can alias it, so its key stays in a register.
    shared::RawSlot<T> pivot;
    shared::copy1(v, pivot.get());
    num_lt = partition_lomuto_branchless_cyclic(v + 1, len - 1, *pivot.get(), pred);
  } else {
    num_lt = partition_lomuto_branchless_cyclic(v + 1, len - 1, v[0], pred);
  }
  swap(v[0], v[num_lt]);
  return num_lt;
}

// The small sort of the unstable quicksort: the general small sort with a stack scratch for
// elements that can be moved bytewise and fit, else insertion sort.
template <class T, class F>
void small_sort(T* v, usize len, F& is_less) {
  constexpr usize MAX_STACK_SCRATCH_BYTES = 4096;
  if constexpr (TriviallyRelocatable<T> && sizeof(T) * shared::SMALL_SORT_GENERAL_SCRATCH_LEN <= MAX_STACK_SCRATCH_BYTES) {
    shared::RawArray<T, shared::SMALL_SORT_GENERAL_SCRATCH_LEN> scratch;
    shared::small_sort_general(v, len, scratch.get(), is_less);
  } else {
    if (len >= 2) shared::insertion_sort_shift_left(v, len, 1, is_less);
  }
}

template <class T, class F>
void quicksort(T* v, usize len, const T* ancestor_pivot, u32 limit, F& is_less) {
  for (;;) {
    if (len <= SMALL_SORT_THRESHOLD) {
      small_sort(v, len, is_less);
      return;
    }
    if (limit == 0) {
      heapsort(v, len, is_less);
      return;
    }
    --limit;
    usize pivot_pos = shared::choose_pivot(v, len, is_less);
    // A pivot equal to the ancestor pivot (which is not less than anything here): every
    // element not greater than it is equal to it and needs no further sorting.
    if (ancestor_pivot && !is_less(*ancestor_pivot, v[pivot_pos])) {
      auto not_greater = [&is_less](const T& a, const T& b) { return !is_less(b, a); };
      usize num_le = partition(v, len, pivot_pos, not_greater);
      v += num_le + 1;
      len -= num_le + 1;
      ancestor_pivot = nullptr;
      continue;
    }
    usize num_lt = partition(v, len, pivot_pos, is_less);
    quicksort(v, num_lt, ancestor_pivot, limit, is_less);
    ancestor_pivot = v + num_lt;
    v += num_lt + 1;
    len -= num_lt + 1;
  }
}

}  // namespace quicksort

template <class T, class F>
void ipnsort(T* v, usize len, F& is_less) {
  if (len < 2) return;
  bool descending;
  usize run = shared::find_existing_run(v, len, &descending, is_less);
  if (run == len) {
    if (descending) shared::reverse(v, len);
    return;
  }
  quicksort::quicksort(v, len, static_cast<const T*>(nullptr), 2 * shared::ilog2(len), is_less);
}

// The unstable span sort: insertion sort up to 20 elements, else ipnsort. Zero-sized element
// types do not exist in C++, so every type is sorted.
template <class T, class F>
void sort(T* v, usize len, F& is_less) {
  if (len < 2) return;
  if (len <= shared::INSERTION_SORT_THRESHOLD) {
    shared::insertion_sort_shift_left(v, len, 1, is_less);
    return;
  }
  ipnsort(v, len, is_less);
}

}  // namespace keel::slice::sort::unstable
