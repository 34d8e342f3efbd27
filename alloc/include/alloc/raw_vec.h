// alloc::raw_vec: the growth policy of every vector and owned string, and TryReserveError.
#pragma once

#include "alloc/alloc.h"
#include "keel/fmt/rt.h"
#include "keel/panic/location.h"
#include "keel/result.h"

namespace alloc {

namespace collections {
// Why a reservation failed. Tag 0: the capacity arithmetic overflowed; tag 1: the allocator
// returned null for `layout`.
struct TryReserveError {
  enum class Kind : keel::usize { CapacityOverflow = 0, AllocError = 1 };
  Kind kind;
  alloc::Layout layout;  // meaningful for AllocError only

  static constexpr TryReserveError capacity_overflow() { return {Kind::CapacityOverflow, {0, 0}}; }
  static constexpr TryReserveError alloc_error(alloc::Layout l) { return {Kind::AllocError, l}; }
  constexpr bool operator==(const TryReserveError&) const = default;
  // "memory allocation failed" and the reason.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
};
}  // namespace collections

namespace raw_vec {

using keel::usize;
using collections::TryReserveError;
using ReserveResult = keel::Result<keel::Unit, TryReserveError>;

// The untyped buffer: capacity and pointer. A zero capacity (or zero-sized elements) uses a
// dangling pointer equal to the alignment; zero-sized elements have capacity usize::MAX.
struct RawVecInner {
  usize cap;
  void* ptr;
};

// The element layout a vector was made for.
struct ElemLayout {
  usize size;
  usize align;
};

inline RawVecInner new_inner(ElemLayout e) {
  return RawVecInner{e.size == 0 ? ~usize{0} : 0, reinterpret_cast<void*>(e.align)};
}

HESK_EXPORT ReserveResult try_allocate_in(RawVecInner* out, usize capacity, bool zeroed, ElemLayout e);
// Amortised growth to room for `additional` more elements beyond `len`.
HESK_EXPORT ReserveResult grow_amortized(RawVecInner* v, usize len, usize additional, ElemLayout e);
// Exact growth to len + additional.
HESK_EXPORT ReserveResult grow_exact(RawVecInner* v, usize len, usize additional, ElemLayout e);
HESK_EXPORT ReserveResult finish_grow(RawVecInner* v, usize new_cap, usize new_size, ElemLayout e);
HESK_EXPORT ReserveResult shrink(RawVecInner* v, usize cap, ElemLayout e);
HESK_EXPORT void deallocate(RawVecInner* v, ElemLayout e);

[[noreturn]] HESK_EXPORT void capacity_overflow(const keel::panic::Location& loc = HESK_CALLER);
[[noreturn]] HESK_EXPORT void handle_error(TryReserveError err, const keel::panic::Location& loc = HESK_CALLER);

// Out-of-line slow paths of push and reserve; they panic or abort on failure.
HESK_EXPORT HESK_NOINLINE void grow_one(RawVecInner* v, ElemLayout e, const keel::panic::Location& loc);
HESK_EXPORT HESK_NOINLINE void reserve_slow(RawVecInner* v, usize len, usize additional, ElemLayout e,
                                            const keel::panic::Location& loc);

inline bool needs_to_grow(const RawVecInner& v, usize len, usize additional) {
  return additional > v.cap - len;
}

}  // namespace raw_vec
}  // namespace alloc
