/*
 * Pins down the atomic wrapper at compile time and at run time. Static assertions fix its layout
 * and the numeric values of its orderings, then two tests drive single-threaded chains of
 * operations whose expected values depend on the preceding steps. They check returned values, not
 * visibility between threads.
 */
#include "keel/sync/atomic.h"

#include <gtest/gtest.h>

#include <atomic>

#include "keel/base.h"

namespace {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

// Lock words are shared with code that sees them as the C++ library's atomics or plain integers.
template <class T>
constexpr bool same_layout = sizeof(Atomic<T>) == sizeof(std::atomic<T>) && alignof(Atomic<T>) == alignof(std::atomic<T>) &&
                             sizeof(Atomic<T>) == sizeof(T) && alignof(Atomic<T>) == sizeof(T);
// Alignment is compared with sizeof(T), so a 64-bit word must be 8-aligned even where the plain
// integer needs only 4.
static_assert(same_layout<bool> && same_layout<keel::u8> && same_layout<keel::u16> && same_layout<keel::u32> &&
              same_layout<keel::u64> && same_layout<keel::usize> && same_layout<void*>);
static_assert(static_cast<int>(Ordering::Relaxed) == static_cast<int>(std::memory_order_relaxed) &&
              static_cast<int>(Ordering::Acquire) == static_cast<int>(std::memory_order_acquire) &&
              static_cast<int>(Ordering::Release) == static_cast<int>(std::memory_order_release) &&
              static_cast<int>(Ordering::AcqRel) == static_cast<int>(std::memory_order_acq_rel) &&
              static_cast<int>(Ordering::SeqCst) == static_cast<int>(std::memory_order_seq_cst));

constinit Atomic<keel::u64> STATIC_WORD{0x1122334455667788};
// With no initialiser, constinit compiles only if default construction is a constant expression;
// the first test expects null from it.
constinit Atomic<void*> STATIC_PTR;

TEST(SyncAtomic, ReadModifyWriteReturnsThePreviousValue) {
  EXPECT_EQ(STATIC_WORD.load(Ordering::Relaxed), 0x1122334455667788u);
  EXPECT_EQ(STATIC_PTR.load(Ordering::Acquire), nullptr);
  Atomic<keel::u32> w;
  EXPECT_EQ(w.load(), 0u);
  w.store(0xFFFFFFFF, Ordering::Release);
  EXPECT_EQ(w.fetch_add(1, Ordering::AcqRel), 0xFFFFFFFFu);  // wraps
  // 0 - 1 wraps back to 0xFFFFFFFF; the mask then leaves 0xF0, and the OR makes 0xFF, which the
  // exchange returns.
  EXPECT_EQ(w.fetch_sub(1, Ordering::Relaxed), 0u);
  EXPECT_EQ(w.fetch_and(0xF0, Ordering::Relaxed), 0xFFFFFFFFu);
  EXPECT_EQ(w.fetch_or(0x0F, Ordering::SeqCst), 0xF0u);
  EXPECT_EQ(w.exchange(7, Ordering::AcqRel), 0xFFu);
  EXPECT_EQ(w.load(Ordering::Relaxed), 7u);
}

TEST(SyncAtomic, CompareExchangeReportsTheCurrentValueOnFailure) {
  Atomic<keel::u8> b{5};
  keel::u8 expected = 4;
  EXPECT_FALSE(b.compare_exchange_strong(expected, 9, Ordering::AcqRel, Ordering::Acquire));
  EXPECT_EQ(expected, 5);
  // The failed call stored 5 in `expected`, so this retry matches without a separate load.
  EXPECT_TRUE(b.compare_exchange_strong(expected, 9, Ordering::AcqRel, Ordering::Acquire));
  EXPECT_EQ(b.load(), 9);
  // A weak exchange may fail spuriously; in a loop it lands.
  expected = 9;
  while (!b.compare_exchange_weak(expected, 200, Ordering::Release, Ordering::Relaxed)) ASSERT_EQ(expected, 9);
  EXPECT_EQ(b.load(Ordering::Acquire), 200);
}

}  // namespace
