// Random keys and the default random source on the machine's own kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "hesk/hash/random.h"
#include "hesk/random.h"
#include "unit/support/render.h"

namespace {

using keel::u8;

TEST(Random, FillBytesCoversTheWholeBuffer) {
  // One byte: two fills agree once in 256 runs, so it takes 32 fills to tell a fixed byte.
  std::set<u8> singles;
  for (int i = 0; i < 32; ++i) {
    u8 one = 0xA5;
    hesk::random::DefaultRandomSource().fill_bytes(keel::Slice<u8>(&one, 1));
    singles.insert(one);
  }
  EXPECT_GT(singles.size(), 1u);
  // Each length is filled twice; a byte the routine skipped keeps its sentinel in both runs.
  for (size_t len : {size_t(16), size_t(257), size_t(4096)}) {
    std::vector<u8> a(len, 0xA5), b(len, 0xA5);
    hesk::random::DefaultRandomSource().fill_bytes(keel::Slice<u8>(a.data(), a.size()));
    hesk::random::DefaultRandomSource().fill_bytes(keel::Slice<u8>(b.data(), b.size()));
    EXPECT_NE(a, b) << len;
    if (len >= 16) {
      size_t both_sentinel = 0;
      for (size_t i = 0; i < len; ++i) both_sentinel += a[i] == 0xA5 && b[i] == 0xA5;
      EXPECT_LT(both_sentinel, len / 16 + 2) << len;
    }
  }
  hesk::random::DefaultRandomSource().fill_bytes(keel::Slice<u8>());
}

TEST(Random, HashKeysAndRandomStates) {
  auto a = hesk::sys::random::hashmap_random_keys();
  auto b = hesk::sys::random::hashmap_random_keys();
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  EXPECT_NE(a.k0, a.k1);
  // States made on one thread share k1 and never repeat a key pair.
  std::set<std::pair<keel::u64, keel::u64>> seen;
  hesk::hash::RandomState first;
  seen.insert({first.k0(), first.k1()});
  for (int i = 0; i < 8; ++i) {
    auto s = hesk::hash::RandomState::new_();
    EXPECT_EQ(s.k1(), first.k1());
    EXPECT_TRUE(seen.insert({s.k0(), s.k1()}).second);
  }
  EXPECT_EQ(hesk_test::debug(first), "RandomState { .. }");
}

}  // namespace
