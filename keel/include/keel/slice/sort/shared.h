// The pieces both sorts share: element moves, insertion sort, the pivot choice and the small
// sort with its sorting networks and the merge from both ends.
#pragma once

#include <type_traits>
#include <utility>

#include "keel/base.h"

namespace keel::slice::sort {

// Element types whose values may be moved by copying their bytes (and forgetting the source):
// every trivially copyable type, and types that opt in by specialising this to true. The
// sorts move such elements through uninitialised scratch; other types are sorted by moves and
// swaps (unstable) or through a sorted permutation (stable).
template <class T>
struct IsTriviallyRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <class T>
concept TriviallyRelocatable = IsTriviallyRelocatable<T>::value;

// "user-provided comparison function does not correctly implement a total order", reported at
// the small sort's merge.
[[noreturn]] HESK_EXPORT HESK_COLD void panic_on_ord_violation();

namespace shared {

inline constexpr usize INSERTION_SORT_THRESHOLD = 20;
inline constexpr usize SMALL_SORT_THRESHOLD = 32;
inline constexpr usize SMALL_SORT_GENERAL_SCRATCH_LEN = SMALL_SORT_THRESHOLD + 16;
inline constexpr usize PSEUDO_MEDIAN_REC_THRESHOLD = 64;

inline u32 ilog2(usize n) { return u32(63 - __builtin_clzll(u64(n | 1))); }

template <class T>
HESK_ALWAYS_INLINE void copy1(const T* src, T* dst) {
  __builtin_memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(T));
}
template <class T>
HESK_ALWAYS_INLINE void copy_n(const T* src, T* dst, usize n) {
  if (n) __builtin_memcpy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
}
template <class T>
HESK_ALWAYS_INLINE void move_n(const T* src, T* dst, usize n) {
  if (n) __builtin_memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
}
// One element from src to dst, which may be the same place. Through a register-sized local
// rather than memmove, which compilers call out of line for records as small as 32 bytes.
template <class T>
HESK_ALWAYS_INLINE void move1(const T* src, T* dst) {
  struct alignas(T) Bytes {
    unsigned char b[sizeof(T)];
  } tmp;
  __builtin_memcpy(&tmp, static_cast<const void*>(src), sizeof(T));
  __builtin_memcpy(static_cast<void*>(dst), &tmp, sizeof(T));
}

// Uninitialised room for one element.
template <class T>
struct alignas(T) RawSlot {
  unsigned char bytes[sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
};

// Uninitialised room for N elements.
template <class T, usize N>
struct alignas(T) RawArray {
  unsigned char bytes[N * sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
};

// Copies `len` elements from src to dst when destroyed: puts values held aside back in place
// when a comparison unwinds (and at the normal end where that is the next step anyway).
template <class T>
struct CopyOnDrop {
  const T* src;
  T* dst;
  usize len;
  ~CopyOnDrop() { move_n(src, dst, len); }
};
// The same for a single element: the gap of insertion and partition loops.
template <class T>
struct GapGuard {
  const T* src;
  T* dst;
  ~GapGuard() { copy1(src, dst); }
};

// Sorts [begin, tail] given that [begin, tail) is sorted, by shifting *tail left.
template <class T, class F>
void insert_tail(T* begin, T* tail, F& is_less) {
  if constexpr (TriviallyRelocatable<T>) {
    T* sift = tail - 1;
    if (!is_less(*tail, *sift)) return;
    RawSlot<T> tmp;
    copy1(tail, tmp.get());
    GapGuard<T> gap{tmp.get(), tail};
    for (;;) {
      copy1(sift, gap.dst);
      gap.dst = sift;
      if (sift == begin) break;
      --sift;
      if (!is_less(*tmp.get(), *sift)) break;
    }
  } else {
    T* sift = tail - 1;
    if (!is_less(*tail, *sift)) return;
    T tmp(std::move(*tail));
    // The held element goes into the hole when the loop ends, and also when a comparison
    // unwinds, so that the range keeps every element once.
    struct Fill {
      T& tmp;
      T* hole;
      ~Fill() { *hole = std::move(tmp); }
    } fill{tmp, tail};
    for (;;) {
      *fill.hole = std::move(*sift);
      fill.hole = sift;
      if (sift == begin) break;
      --sift;
      if (!is_less(tmp, *sift)) break;
    }
  }
}

// Sorts v[offset..len) into the sorted prefix v[0..offset), offset >= 1.
template <class T, class F>
void insertion_sort_shift_left(T* v, usize len, usize offset, F& is_less) {
  for (usize i = offset; i < len; ++i) insert_tail(v, v + i, is_less);
}

template <class T, class F>
const T* median3(const T* a, const T* b, const T* c, F& is_less) {
  bool x = is_less(*a, *b);
  bool y = is_less(*a, *c);
  if (x == y) {
    bool z = is_less(*b, *c);
    return z != x ? c : b;
  }
  return a;
}

template <class T, class F>
const T* median3_rec(const T* a, const T* b, const T* c, usize n, F& is_less) {
  if (n >= 8) {
    usize n8 = n / 8;
    a = median3_rec(a, a + n8 * 4, a + n8 * 7, n8, is_less);
    b = median3_rec(b, b + n8 * 4, b + n8 * 7, n8, is_less);
    c = median3_rec(c, c + n8 * 4, c + n8 * 7, n8, is_less);
  }
  return median3(a, b, c, is_less);
}

// The index of the pivot for a span of at least 8 elements.
template <class T, class F>
usize choose_pivot(const T* v, usize len, F& is_less) {
  usize l8 = len / 8;
  const T* a = v;
  const T* b = v + l8 * 4;
  const T* c = v + l8 * 7;
  const T* m = len < PSEUDO_MEDIAN_REC_THRESHOLD ? median3(a, b, c, is_less) : median3_rec(a, b, c, l8, is_less);
  return usize(m - v);
}

// Stable network of 5 comparisons: the 4 elements at src, sorted, into dst.
template <class T, class F>
HESK_ALWAYS_INLINE void sort4_stable(const T* v, T* dst, F& is_less) {
  bool c1 = is_less(v[1], v[0]);
  bool c2 = is_less(v[3], v[2]);
  const T* a = v + usize(c1);
  const T* b = v + usize(!c1);
  const T* c = v + 2 + usize(c2);
  const T* d = v + 2 + usize(!c2);
  bool c3 = is_less(*c, *a);
  bool c4 = is_less(*d, *b);
  const T* min = c3 ? c : a;
  const T* max = c4 ? b : d;
  const T* unknown_left = c3 ? a : (c4 ? c : b);
  const T* unknown_right = c4 ? d : (c3 ? b : c);
  bool c5 = is_less(*unknown_right, *unknown_left);
  const T* lo = c5 ? unknown_right : unknown_left;
  const T* hi = c5 ? unknown_left : unknown_right;
  copy1(min, dst);
  copy1(lo, dst + 1);
  copy1(hi, dst + 2);
  copy1(max, dst + 3);
}

// Merges the sorted halves src[0..len/2) and src[len/2..len) into dst, from both ends at once.
// With a comparison that is not a total order the two cursors can miss each other; that is
// reported as a panic once dst is complete.
template <class T, class F>
void bidirectional_merge(const T* __restrict src, usize len, T* __restrict dst, F& is_less) {
  // Cursors as indices: each step's advance is then a single add-with-carry of the comparison,
  // which keeps the loop-carried chain (load, compare, advance) short.
  usize half = len / 2;
  usize left = 0;
  usize right = half;
  usize left_rev = half - 1;
  usize right_rev = len - 1;
  for (usize i = 0; i < half; ++i) {
    bool take_left = !is_less(src[right], src[left]);
    copy1(src + (take_left ? left : right), dst + i);
    left += usize(take_left);
    right += usize(!take_left);
    bool take_right = !is_less(src[right_rev], src[left_rev]);
    copy1(src + (take_right ? right_rev : left_rev), dst + (len - 1 - i));
    right_rev -= usize(take_right);
    left_rev -= usize(!take_right);
  }
  // The backward cursors end one below their runs' remaining parts (wrapping below 0 for a run
  // that the backward merge used up).
  usize left_end = left_rev + 1;
  usize right_end = right_rev + 1;
  if (len % 2 != 0) {
    bool left_nonempty = left < left_end;
    copy1(src + (left_nonempty ? left : right), dst + half);
    left += usize(left_nonempty);
    right += usize(!left_nonempty);
  }
  if (!(left == left_end && right == right_end)) panic_on_ord_violation();
}

// Sorts 8 elements of v into dst through 8 elements of tmp.
template <class T, class F>
void sort8_stable(const T* v, T* dst, T* tmp, F& is_less) {
  sort4_stable(v, tmp, is_less);
  sort4_stable(v + 4, tmp + 4, is_less);
  bidirectional_merge(tmp, 8, dst, is_less);
}

// Extends the sorted dst[0..sorted) to dst[0..len) by inserting src[sorted..len) one by one,
// exactly as copying each element to the end of dst and shifting it left would. src stays
// untouched, so the element being inserted is read from there and needs no temporary, and a
// comparison that unwinds leaves nothing to repair.
template <class T, class F>
HESK_ALWAYS_INLINE void insert_from(const T* __restrict src, T* __restrict dst, usize sorted, usize len, F& is_less) {
  for (usize i = sorted; i < len; ++i) {
    const T* elem = src + i;
    T* hole = dst + i;
    T* sift = hole - 1;
    while (is_less(*elem, *sift)) {
      copy1(sift, hole);
      hole = sift;
      if (sift == dst) break;
      --sift;
    }
    copy1(elem, hole);
  }
}

// Stable sort of up to 32 elements through `scratch` of at least len + 16 elements.
template <class T, class F>
void small_sort_general(T* v, usize len, T* scratch, F& is_less) {
  if (len < 2) return;
  usize half = len / 2;
  usize presorted;
  if (len >= 16 && sizeof(T) <= 16) {
    sort8_stable(v, scratch, scratch + len, is_less);
    sort8_stable(v + half, scratch + half, scratch + len + 8, is_less);
    presorted = 8;
  } else if (len >= 8) {
    sort4_stable(v, scratch, is_less);
    sort4_stable(v + half, scratch + half, is_less);
    presorted = 4;
  } else {
    copy1(v, scratch);
    copy1(v + half, scratch + half);
    presorted = 1;
  }
  // v keeps every element until the merge starts overwriting it; from then on scratch holds
  // them all, and an unwinding comparison copies scratch back.
  insert_from(v, scratch, presorted, half, is_less);
  insert_from(v + half, scratch + half, presorted, len - half, is_less);
  struct Restore {
    const T* src;
    T* dst;
    usize len;
    bool armed = true;
    ~Restore() {
      if (armed) copy_n(src, dst, len);
    }
  } guard{scratch, v, len};
  bidirectional_merge(scratch, len, v, is_less);
  guard.armed = false;
}

// Reverses v[0..len) in place.
template <class T>
void reverse(T* v, usize len) {
  for (usize i = 0, j = len; i + 1 < j; ++i) {
    --j;
    using std::swap;
    swap(v[i], v[j]);
  }
}

// The length of the run at the start of v and whether it is strictly descending.
template <class T, class F>
usize find_existing_run(const T* v, usize len, bool* descending, F& is_less) {
  *descending = false;
  if (len < 2) return len;
  usize run = 2;
  if (is_less(v[1], v[0])) {
    *descending = true;
    while (run < len && is_less(v[run], v[run - 1])) ++run;
  } else {
    while (run < len && !is_less(v[run], v[run - 1])) ++run;
  }
  return run;
}

}  // namespace shared
}  // namespace keel::slice::sort
