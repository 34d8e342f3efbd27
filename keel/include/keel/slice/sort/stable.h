// The stable sort: driftsort (run detection and a power-based merge tree, with a stable
// quicksort for unsorted stretches). The caller supplies the scratch beyond the stack buffer.
#pragma once

#include <concepts>
#include <utility>

#include "keel/slice/sort/shared.h"

namespace keel::slice::sort::stable {

using shared::SMALL_SORT_THRESHOLD;

inline constexpr usize MAX_FULL_ALLOC_BYTES = 8'000'000;
inline constexpr usize STACK_SCRATCH_BYTES = 4096;
inline constexpr usize EAGER_SORT_BOUND = 64;
inline constexpr usize SHORT_RUN_BOUND = 64;
inline constexpr usize SHORT_INPUT_BOUND = 4096;
inline constexpr usize MERGE_STACK_LEN = 66;

// Aborts the process; reached only if a caller breaks the scratch contract.
[[noreturn]] HESK_EXPORT HESK_COLD void scratch_too_small();

namespace merge {

// Merges the sorted runs v[0..mid) and v[mid..len) through scratch, which must hold the
// shorter one; otherwise (or with an empty side) nothing happens.
template <class T, class F>
void merge(T* v, usize len, T* scratch, usize scratch_len, usize mid, F& is_less) {
  if (mid == 0 || mid >= len) return;
  usize left_len = mid, right_len = len - mid;
  usize save_len = left_len <= right_len ? left_len : right_len;
  if (scratch_len < save_len) return;
  // The cursors are indices, so that each step advances them by an add-with-carry of the
  // comparison. What is left of the saved run is copied home when the merge ends or a
  // comparison unwinds.
  if (left_len <= right_len) {
    shared::copy_n(v, scratch, save_len);
    const T* right = v + mid;
    struct Forward {
      const T* left;
      usize l, left_len;
      T* out;
      usize r;
      ~Forward() { shared::copy_n(left + l, out + l + r, left_len - l); }
    } st{scratch, 0, left_len, v, 0};
    while (st.l < st.left_len && st.r < right_len) {
      bool take_left = !is_less(right[st.r], st.left[st.l]);
      shared::copy1(take_left ? st.left + st.l : right + st.r, st.out + (st.l + st.r));
      st.l += usize(take_left);
      st.r += usize(!take_left);
    }
  } else {
    // The left run stays in place; the saved right run is merged down from the end of v.
    shared::copy_n(v + mid, scratch, save_len);
    struct Backward {
      const T* right;
      usize r;
      T* v;
      usize l;
      ~Backward() { shared::copy_n(right, v + l, r); }
    } st{scratch, right_len, v, left_len};
    while (st.l != 0 && st.r != 0) {
      bool take_left = is_less(st.right[st.r - 1], v[st.l - 1]);
      shared::copy1(take_left ? v + (st.l - 1) : st.right + (st.r - 1), v + (st.l + st.r - 1));
      st.l -= usize(take_left);
      st.r -= usize(!take_left);
    }
  }
}

}  // namespace merge

template <class T, class F>
void drift_sort(T* v, usize len, T* scratch, usize scratch_len, bool eager_sort, F& is_less);

namespace quicksort {

// Stably moves the elements for which pred(elem, pivot) holds to the front and the others
// after them, through scratch (at least len elements); the pivot itself goes left when
// `pivot_goes_left`. v is untouched until every comparison is done.
template <class T, class F>
usize stable_partition(T* v, usize len, T* scratch, usize scratch_len, usize pivot_pos, bool pivot_goes_left,
                       F& pred) {
  if (scratch_len < len) scratch_too_small();
  // The comparisons read a private copy of the pivot: the stores into scratch cannot alias it,
  // so it is not read again after every store.
  shared::RawSlot<T> pivot_copy;
  shared::copy1(v + pivot_pos, pivot_copy.get());
  const T* pivot = pivot_copy.get();
  T* scratch_rev = scratch + len;
  usize num_left = 0;
  T* scan = v;
  usize loop_end = pivot_pos;
  for (;;) {
    for (T* end = v + loop_end; scan < end; ++scan) {
      --scratch_rev;
      bool is_left = pred(*scan, *pivot);
      T* dst_base = is_left ? scratch : scratch_rev;
      shared::copy1(scan, dst_base + num_left);
      num_left += usize(is_left);
    }
    if (loop_end == len) break;
    --scratch_rev;
    T* dst_base = pivot_goes_left ? scratch : scratch_rev;
    shared::copy1(scan, dst_base + num_left);
    num_left += usize(pivot_goes_left);
    ++scan;
    loop_end = len;
  }
  shared::copy_n(scratch, v, num_left);
  // The right side went into the scratch back to front.
  for (usize i = 0; i < len - num_left; ++i) shared::copy1(scratch + len - 1 - i, v + num_left + i);
  return num_left;
}

template <class T, class F>
void quicksort(T* v, usize len, T* scratch, usize scratch_len, u32 limit, const T* left_ancestor_pivot, F& is_less) {
  for (;;) {
    if (len <= SMALL_SORT_THRESHOLD) {
      shared::small_sort_general(v, len, scratch, is_less);
      return;
    }
    if (limit == 0) {
      drift_sort(v, len, scratch, scratch_len, true, is_less);
      return;
    }
    --limit;
    usize pivot_pos = shared::choose_pivot(v, len, is_less);
    // The partition moves the pivot; the right part compares against this copy.
    shared::RawSlot<T> pivot_copy;
    shared::copy1(v + pivot_pos, pivot_copy.get());
    bool equal_partition = left_ancestor_pivot && !is_less(*left_ancestor_pivot, v[pivot_pos]);
    usize left_len = 0;
    if (!equal_partition) {
      left_len = stable_partition(v, len, scratch, scratch_len, pivot_pos, false, is_less);
      equal_partition = left_len == 0;
    }
    if (equal_partition) {
      auto not_greater = [&is_less](const T& a, const T& b) { return !is_less(b, a); };
      usize mid_eq = stable_partition(v, len, scratch, scratch_len, pivot_pos, true, not_greater);
      v += mid_eq;
      len -= mid_eq;
      left_ancestor_pivot = nullptr;
      continue;
    }
    quicksort(v + left_len, len - left_len, scratch, scratch_len, limit, pivot_copy.get(), is_less);
    len = left_len;
  }
}

}  // namespace quicksort

namespace drift {

// A run in one word: length * 2, plus 1 when it is sorted.
struct Run {
  usize bits;
  static constexpr Run sorted(usize len) { return {(len << 1) | 1}; }
  static constexpr Run unsorted(usize len) { return {len << 1}; }
  constexpr usize len() const { return bits >> 1; }
  constexpr bool is_sorted() const { return bits & 1; }
};

inline usize sqrt_approx(usize n) {
  u32 k = (64 - u32(__builtin_clzll(u64(n | 1)))) / 2;
  return ((usize(1) << k) + (n >> k)) / 2;
}

inline u8 merge_tree_depth(usize left, usize mid, usize right, u64 scale_factor) {
  u64 x = u64(left + mid) * scale_factor;
  u64 y = u64(mid + right) * scale_factor;
  u64 d = x ^ y;
  return u8(d == 0 ? 64 : __builtin_clzll(d));
}

template <class T, class F>
void sort_unsorted(T* v, usize len, T* scratch, usize scratch_len, F& is_less) {
  quicksort::quicksort(v, len, scratch, scratch_len, 2 * shared::ilog2(len), static_cast<const T*>(nullptr), is_less);
}

template <class T, class F>
Run create_run(T* v, usize len, T* scratch, usize scratch_len, usize min_good_run_len, bool eager_sort, F& is_less) {
  if (len >= min_good_run_len) {
    bool descending;
    usize run = shared::find_existing_run(v, len, &descending, is_less);
    if (run >= min_good_run_len) {
      if (descending) shared::reverse(v, run);
      return Run::sorted(run);
    }
  }
  if (eager_sort) {
    usize n = len < SMALL_SORT_THRESHOLD ? len : SMALL_SORT_THRESHOLD;
    quicksort::quicksort(v, n, scratch, scratch_len, 0, static_cast<const T*>(nullptr), is_less);
    return Run::sorted(n);
  }
  return Run::unsorted(len < min_good_run_len ? len : min_good_run_len);
}

template <class T, class F>
Run logical_merge(T* v, usize len, T* scratch, usize scratch_len, Run left, Run right, F& is_less) {
  if (len <= scratch_len && !left.is_sorted() && !right.is_sorted()) return Run::unsorted(len);
  if (!left.is_sorted()) sort_unsorted(v, left.len(), scratch, scratch_len, is_less);
  if (!right.is_sorted()) sort_unsorted(v + left.len(), right.len(), scratch, scratch_len, is_less);
  merge::merge(v, len, scratch, scratch_len, left.len(), is_less);
  return Run::sorted(len);
}

}  // namespace drift

template <class T, class F>
void drift_sort(T* v, usize len, T* scratch, usize scratch_len, bool eager_sort, F& is_less) {
  if (len < 2) return;
  u64 scale_factor = (u64(len) + (u64(1) << 62) - 1) / u64(len);
  usize min_good_run_len;
  if (len <= SHORT_INPUT_BOUND) {
    usize half_up = len - len / 2;
    min_good_run_len = half_up < SHORT_RUN_BOUND ? half_up : SHORT_RUN_BOUND;
  } else {
    min_good_run_len = drift::sqrt_approx(len);
  }
  drift::Run runs[MERGE_STACK_LEN];
  u8 depths[MERGE_STACK_LEN];
  usize stack_len = 0;
  usize scan = 0;
  drift::Run prev = drift::Run::sorted(0);
  for (;;) {
    drift::Run next = drift::Run::sorted(0);
    u8 depth = 0;
    if (scan < len) {
      next = drift::create_run(v + scan, len - scan, scratch, scratch_len, min_good_run_len, eager_sort, is_less);
      depth = drift::merge_tree_depth(scan - prev.len(), scan, scan + next.len(), scale_factor);
    }
    while (stack_len > 1 && depths[stack_len - 1] >= depth) {
      drift::Run left = runs[stack_len - 1];
      usize merged_len = left.len() + prev.len();
      usize start = scan - merged_len;
      prev = drift::logical_merge(v + start, merged_len, scratch, scratch_len, left, prev, is_less);
      --stack_len;
    }
    runs[stack_len] = prev;
    depths[stack_len] = depth;
    ++stack_len;
    if (scan >= len) break;
    scan += next.len();
    prev = next;
  }
  if (!prev.is_sorted()) drift::sort_unsorted(v, len, scratch, scratch_len, is_less);
}

// Scratch of `len` elements from the heap and its release; supplied by the layer that has one.
template <class A, class T>
concept ScratchAllocator = requires(A a, T* p, usize n) {
  { a.allocate(n) } -> std::same_as<T*>;
  a.deallocate(p, n);
};

// The scratch length for len elements: up to 8,000,000 bytes for the whole input, never less
// than half of it (rounded up, so that any unsorted run fits) nor than the small sort needs.
template <class T>
constexpr usize scratch_len_for(usize len) {
  usize max_full = MAX_FULL_ALLOC_BYTES / sizeof(T);
  usize full = len < max_full ? len : max_full;
  usize half_up = len - len / 2;
  usize n = half_up > full ? half_up : full;
  return n > shared::SMALL_SORT_GENERAL_SCRATCH_LEN ? n : shared::SMALL_SORT_GENERAL_SCRATCH_LEN;
}

template <class T, class F, class A>
void driftsort_main(T* v, usize len, F& is_less, A& allocator) {
  static_assert(TriviallyRelocatable<T>, "driftsort moves elements bytewise");
  usize alloc_len = scratch_len_for<T>(len);
  constexpr usize STACK_CAP = STACK_SCRATCH_BYTES / sizeof(T);
  bool eager_sort = len <= EAGER_SORT_BOUND;
  if constexpr (STACK_CAP >= shared::SMALL_SORT_GENERAL_SCRATCH_LEN) {
    if (alloc_len <= STACK_CAP) {
      shared::RawArray<T, STACK_CAP> stack;
      drift_sort(v, len, stack.get(), STACK_CAP, eager_sort, is_less);
      return;
    }
  }
  struct Heap {
    A& a;
    T* p;
    usize n;
    ~Heap() { a.deallocate(p, n); }
  } heap{allocator, allocator.allocate(alloc_len), alloc_len};
  drift_sort(v, len, heap.p, alloc_len, eager_sort, is_less);
}

// The stable span sort: insertion sort up to 20 elements, else driftsort.
template <class T, class F, class A>
void sort(T* v, usize len, F& is_less, A& allocator) {
  if (len < 2) return;
  if (len <= shared::INSERTION_SORT_THRESHOLD) {
    shared::insertion_sort_shift_left(v, len, 1, is_less);
    return;
  }
  driftsort_main(v, len, is_less, allocator);
}

}  // namespace keel::slice::sort::stable
