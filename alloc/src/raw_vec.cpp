// The growth policy of growable buffers: amortised doubling with small minimum capacities.
#include "alloc/raw_vec.h"

#include "keel/panicking.h"

namespace alloc::collections {
// Manages raw buffers for growable containers, without knowing their element type: callers pass
// the size and alignment. The growth functions choose a capacity, have array_size check its byte
// size, and leave the allocation to finish_grow, which updates the record only on success.
// Failures come back as a TryReserveError; grow_one and reserve_slow turn them into a panic or the
// allocation error handler, so their callers need no check.
keel::fmt::Result TryReserveError::fmt_display(keel::fmt::Formatter& f) const {
  if (f.write_str("memory allocation failed").is_err()) return keel::fmt::ERR;
  return f.write_str(kind == Kind::CapacityOverflow ? keel::Str(" because the computed capacity exceeded the collection's maximum")
                                                    : keel::Str(" because the memory allocator returned an error"));
}
}  // namespace alloc::collections

namespace alloc::raw_vec {

namespace {

// Keeps a size below 2^63 even after rounding up to the alignment; for alignment 8 the limit is
// 2^63 - 8.
constexpr usize MAX_SIZE_FOR(usize align) { return (usize{1} << 63) - align; }

// Size of `cap` elements, or failure when it overflows or exceeds the largest allocation.
bool array_size(usize cap, ElemLayout e, usize* out) {
  usize padded = (e.size + e.align - 1) & ~(e.align - 1);
  usize size;
  if (__builtin_mul_overflow(cap, padded, &size)) return false;
  if (size > MAX_SIZE_FOR(e.align)) return false;
  *out = size;
  return true;
}

// Spares small elements a series of tiny reallocations. The first push of a 4-byte element gives
// capacity 4 rather than 1, while elements above 1024 bytes start at one.
usize min_non_zero_cap(usize elem_size) {
  if (elem_size == 1) return 8;
  if (elem_size <= 1024) return 4;
  return 1;
}

}  // namespace

ReserveResult try_allocate_in(RawVecInner* out, usize capacity, bool zeroed, ElemLayout e) {
  *out = new_inner(e);
  usize size;
  if (!array_size(capacity, e, &size)) return keel::Err(TryReserveError::capacity_overflow());
  // Zero bytes need no allocation, so the empty record set above stands.
  if (size == 0) return keel::Ok();
  void* p = zeroed ? __vorn_alloc_zeroed(size, e.align) : __vorn_alloc(size, e.align);
  if (!p) return keel::Err(TryReserveError::alloc_error({size, e.align}));
  out->cap = capacity;
  out->ptr = p;
  return keel::Ok();
}

ReserveResult finish_grow(RawVecInner* v, usize new_cap, usize new_size, ElemLayout e) {
  void* p;
  // Realloc must be told the size of the existing block, so this uses the old capacity, before it
  // is overwritten.
  usize old_size = v->cap * e.size;
  if (v->cap != 0 && old_size != 0) {
    p = __vorn_realloc(v->ptr, old_size, e.align, new_size);
  } else if (new_size == 0) {
    // No memory is needed, but the pointer must be non-null and aligned; the alignment itself
    // serves as such an address.
    p = reinterpret_cast<void*>(e.align);
  } else {
    p = __vorn_alloc(new_size, e.align);
  }
  // On failure the record still describes the old block, which stays valid and owned.
  if (!p) return keel::Err(TryReserveError::alloc_error({new_size, e.align}));
  v->cap = new_cap;
  v->ptr = p;
  return keel::Ok();
}

ReserveResult grow_amortized(RawVecInner* v, usize len, usize additional, ElemLayout e) {
  usize required;
  if (e.size == 0 || __builtin_add_overflow(len, additional, &required))
    return keel::Err(TryReserveError::capacity_overflow());
  usize doubled = v->cap * 2;  // cap <= isize::MAX for non-zero sizes, so this cannot wrap
  // Doubling keeps repeated pushes at amortised constant cost, while a large request wins
  // outright: from capacity 4 and length 4, one more gives 8, ten more give 14.
  usize new_cap = doubled > required ? doubled : required;
  usize min = min_non_zero_cap(e.size);
  if (new_cap < min) new_cap = min;
  usize new_size;
  if (!array_size(new_cap, e, &new_size)) return keel::Err(TryReserveError::capacity_overflow());
  return finish_grow(v, new_cap, new_size, e);
}

// Takes len + additional as the capacity with no doubling, so repeated small calls may reallocate
// each time.
ReserveResult grow_exact(RawVecInner* v, usize len, usize additional, ElemLayout e) {
  usize new_cap;
  if (e.size == 0 || __builtin_add_overflow(len, additional, &new_cap))
    return keel::Err(TryReserveError::capacity_overflow());
  usize new_size;
  if (!array_size(new_cap, e, &new_size)) return keel::Err(TryReserveError::capacity_overflow());
  return finish_grow(v, new_cap, new_size, e);
}

ReserveResult shrink(RawVecInner* v, usize cap, ElemLayout e) {
  if (e.size == 0 || v->cap == 0 || cap >= v->cap) return keel::Ok();
  usize old_size = v->cap * e.size;
  // Shrinking to nothing frees the block instead of asking realloc for zero bytes.
  if (cap == 0) {
    __vorn_dealloc(v->ptr, old_size, e.align);
    *v = new_inner(e);
    return keel::Ok();
  }
  usize new_size = cap * e.size;
  void* p = __vorn_realloc(v->ptr, old_size, e.align, new_size);
  if (!p) return keel::Err(TryReserveError::alloc_error({new_size, e.align}));
  v->cap = cap;
  v->ptr = p;
  return keel::Ok();
}

// The size passed back must be the one allocated, so cap must not have been altered since.
void deallocate(RawVecInner* v, ElemLayout e) {
  if (e.size != 0 && v->cap != 0) __vorn_dealloc(v->ptr, v->cap * e.size, e.align);
  *v = new_inner(e);
}

void capacity_overflow(const keel::panic::Location& loc) { keel::panicking::panic("capacity overflow", loc); }

void handle_error(TryReserveError err, const keel::panic::Location& loc) {
  // The overflow case panics and does not return, so the line below runs just for allocator
  // failures, where the error carries a layout.
  if (err.kind == TryReserveError::Kind::CapacityOverflow) capacity_overflow(loc);
  alloc::handle_alloc_error(err.layout);
}

void grow_one(RawVecInner* v, ElemLayout e, const keel::panic::Location& loc) {
  // The buffer is full when this is called, so its capacity stands in for the length.
  auto r = grow_amortized(v, v->cap, 1, e);
  if (r.is_err()) handle_error(r.error(), loc);
}

void reserve_slow(RawVecInner* v, usize len, usize additional, ElemLayout e, const keel::panic::Location& loc) {
  auto r = grow_amortized(v, len, additional, e);
  if (r.is_err()) handle_error(r.error(), loc);
}

}  // namespace alloc::raw_vec

namespace alloc::alloc {
void handle_alloc_error(Layout layout) { __vorn_alloc_error_handler(layout.size, layout.align); }
}  // namespace alloc::alloc
