// The growth policy: capacities, overflow and the reservation error.
#include <gtest/gtest.h>

#include <vector>

#include "alloc/raw_vec.h"
#include "alloc/sync.h"
#include "alloc/vec.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

using alloc::raw_vec::ElemLayout;
using alloc::raw_vec::RawVecInner;

namespace {

// The growth functions work on a RawVecInner that does not know its element type, so the caller
// passes the same ElemLayout to each call, and the growth helper also frees the block by hand at
// the end. Tests whose requests are all refused have no block to free. The remaining tests check
// the layout of a shared record, the panic on allocation failure and the basic operations of Vec.
// The numbers assume a 64-bit size_t.
std::vector<size_t> growth(ElemLayout e, int steps) {
  RawVecInner v = alloc::raw_vec::new_inner(e);
  std::vector<size_t> caps{v.cap};
  for (int i = 0; i < steps; ++i) {
    // Passing the capacity as the length describes a full vector, so asking for one more element
    // forces a growth step.
    EXPECT_TRUE(alloc::raw_vec::grow_amortized(&v, v.cap, 1, e).is_ok());
    caps.push_back(v.cap);
  }
  alloc::raw_vec::deallocate(&v, e);
  return caps;
}

TEST(RawVec, GrowthSequences) {
  // The first step depends on the element size, 8 elements at 1 byte, 4 at 16 and 1 at 2000, and
  // the capacity then doubles.
  EXPECT_EQ(growth({1, 1}, 3), (std::vector<size_t>{0, 8, 16, 32}));
  EXPECT_EQ(growth({16, 8}, 2), (std::vector<size_t>{0, 4, 8}));
  EXPECT_EQ(growth({2000, 8}, 3), (std::vector<size_t>{0, 1, 2, 4}));
}

TEST(RawVec, ReserveInEmptyByteVector) {
  alloc::Vec<keel::u8> v;
  v.reserve(10);
  EXPECT_EQ(v.capacity(), 10u);
  // The request counts from the length, which is still 0, so the existing 10 places are enough.
  v.reserve(10);
  EXPECT_EQ(v.capacity(), 10u);
}

TEST(RawVec, ExactReservation) {
  alloc::Vec<keel::u32> v;
  ASSERT_TRUE(v.try_reserve_exact(3).is_ok());
  EXPECT_EQ(v.capacity(), 3u);
}

TEST(RawVec, ZeroSizedElements) {
  ElemLayout zst{0, 1};
  RawVecInner v = alloc::raw_vec::new_inner(zst);
  // Elements without size need no memory, so the capacity is the largest count and the pointer is
  // just the alignment, 1, as a non-null address.
  EXPECT_EQ(v.cap, ~size_t{0});
  EXPECT_EQ(v.ptr, reinterpret_cast<void*>(1));
  auto r = alloc::raw_vec::grow_amortized(&v, ~size_t{0}, 1, zst);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind, alloc::collections::TryReserveError::Kind::CapacityOverflow);
}

TEST(RawVec, OverflowingCapacityFails) {
  using Kind = alloc::collections::TryReserveError::Kind;
  ElemLayout e{8, 8};
  RawVecInner v = alloc::raw_vec::new_inner(e);
  struct Case { size_t len, additional; };
  // Three limits are hit in turn: 2^61 * 8 wraps the byte size, 1 + the maximum wraps the count,
  // and (2^60 + 1) * 8 = 2^63 + 8 fits in size_t but exceeds the largest allocation, 2^63 - 1.
  for (Case c : {Case{0, size_t(1) << 61}, Case{1, ~size_t{0}}, Case{0, (size_t(1) << 60) + 1}}) {
    auto r = alloc::raw_vec::grow_amortized(&v, c.len, c.additional, e);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind, Kind::CapacityOverflow);
  }
}

TEST(RawVec, AllocatorFailureCarriesTheLayout) {
  ElemLayout e{1, 1};
  RawVecInner v = alloc::raw_vec::new_inner(e);
  // 2^62 bytes is a permitted size, so the request reaches the allocator and fails there.
  auto r = alloc::raw_vec::grow_exact(&v, 0, size_t(1) << 62, e);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind, alloc::collections::TryReserveError::Kind::AllocError);
  EXPECT_EQ(r.error().layout.size, size_t(1) << 62);
  EXPECT_EQ(r.error().layout.align, 1u);
}

TEST(RawVec, ReservationErrorTexts) {
  using alloc::collections::TryReserveError;
  EXPECT_EQ(hesk_test::display(TryReserveError::capacity_overflow()),
            "memory allocation failed because the computed capacity exceeded the collection's maximum");
  EXPECT_EQ(hesk_test::display(TryReserveError::alloc_error({64, 8})),
            "memory allocation failed because the memory allocator returned an error");
}

TEST(SharedRecord, LayoutForValueLayout) {
  using alloc::alloc::Layout;
  struct Case {
    Layout value, want;
  };
  // A 16-byte header aligned to 8 precedes the value, and the total is rounded up to the larger
  // alignment. For {1, 32} the value starts at 32 and ends at 33, which rounds to 64.
  const Case cases[] = {
      {{0, 1}, {16, 8}},   {{1, 1}, {24, 8}},     {{8, 8}, {24, 8}},          {{12, 4}, {32, 8}},
      {{16, 16}, {32, 16}}, {{1, 32}, {64, 32}}, {{24, 64}, {128, 64}},
      {{(size_t(1) << 63) - 32, 8}, {(size_t(1) << 63) - 16, 8}},
  };
  for (const Case& c : cases) {
    Layout got = alloc::sync::arcinner_layout_for_value_layout(c.value);
    EXPECT_EQ(got.size, c.want.size) << c.value.size << "/" << c.value.align;
    EXPECT_EQ(got.align, c.want.align) << c.value.size << "/" << c.value.align;
  }
  // Adding the header gives exactly 2^63 in the first case, one over the limit, and wraps size_t
  // in the second.
  for (Layout too_big : {Layout{(size_t(1) << 63) - 16, 8}, Layout{~size_t{0} - 8, 1}}) {
    hesk_test::PanicRecord rec =
        hesk_test::capture_panic([&] { (void)alloc::sync::arcinner_layout_for_value_layout(too_big); });
    EXPECT_EQ(rec.message, "called `Result::unwrap()` on an `Err` value: LayoutError");
    EXPECT_EQ(rec.report.rfind("panicked at alloc/src/sync:", 0), 0u) << rec.report;
  }
}

// With the flag set the allocation layer's own failure handler is an ordinary panic.
TEST(AllocFailure, LayerHandlerPanicsWhenAsked) {
  // The flag is global, so it is cleared again right after the call to keep other tests
  // unaffected.
  __vorn_alloc_error_handler_should_panic = 1;
  hesk_test::PanicRecord rec = hesk_test::capture_panic([] { __rdl_oom(1024, 8); });
  __vorn_alloc_error_handler_should_panic = 0;
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(rec.message, "memory allocation of 1024 bytes failed");
  EXPECT_EQ(rec.report.rfind("panicked at alloc/src/alloc:", 0), 0u) << rec.report;
}

TEST(Vec, PushPopInsertRemove) {
  alloc::Vec<int> v;
  for (int i = 0; i < 10; ++i) v.push(i);
  EXPECT_EQ(v.len(), 10u);
  EXPECT_EQ(v.capacity(), 16u);
  v.insert(0, -1);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v.remove(0), -1);
  // The last element, 9, fills the gap, which leaves 8 at the end for pop.
  EXPECT_EQ(v.swap_remove(0), 0);
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(*v.pop(), 8);
}

}  // namespace
