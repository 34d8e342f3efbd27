// The ordered map and set: the split table, merge and steal, random operation sequences
// against std::map with the tree invariants checked after every step, iteration and Debug.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <ranges>
#include <string>
#include <vector>

#include "alloc/collections/btree/map.h"
#include "alloc/collections/btree/set.h"
#include "unit/expect_panic.h"
#include "hesk/panic.h"
#include "unit/support/render.h"

using alloc::collections::BTreeMap;
using alloc::collections::BTreeSet;
using alloc::collections::btree::node::CAPACITY;
using alloc::collections::btree::node::LeafNode;
using alloc::collections::btree::node::MIN_LEN;
using keel::usize;

namespace {

// Only valid for an internal node: the cast is unchecked, so the caller must know from the height
// that n has edges.
template <class K, class V>
const LeafNode<K, V>* child(const LeafNode<K, V>* n, usize i) {
  return reinterpret_cast<const alloc::collections::btree::node::InternalNode<K, V>*>(n)->edges[i];
}

// Checks occupancy, balance, parent links and key order of the subtree; appends its keys.
template <class K, class V>
void check_node(const LeafNode<K, V>* n, usize height, bool is_root, std::vector<K>* keys) {
  ASSERT_LE(n->len, CAPACITY);
  if (!is_root) ASSERT_GE(n->len, MIN_LEN);
  // An empty leaf may be the root, but an internal root without a key would have a single child
  // and should have been removed.
  if (is_root && height > 0) ASSERT_GE(n->len, 1u);
  // There is one more edge than there are keys. Visiting child i before key i collects the keys in
  // ascending order.
  for (usize i = 0; i <= n->len; ++i) {
    if (height > 0) {
      const LeafNode<K, V>* c = child(n, i);
      ASSERT_EQ(reinterpret_cast<const void*>(c->parent), reinterpret_cast<const void*>(n));
      ASSERT_EQ(c->parent_idx, i);
      check_node(c, height - 1, false, keys);
    }
    if (i < n->len) keys->push_back(n->keys()[i]);
  }
}

template <class K, class V, class C>
void check_tree(const BTreeMap<K, V, C>& m) {
  std::vector<K> keys;
  if (m.root_node()) {
    EXPECT_EQ(m.root_node()->parent, nullptr);
    check_node(m.root_node(), m.height(), true, &keys);
  } else {
    EXPECT_EQ(m.height(), 0u);
  }
  // The key count catches lost or extra pairs, and the strict comparison below rejects duplicates
  // as well as disorder.
  ASSERT_EQ(keys.size(), m.len());
  for (usize i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);
}

template <class K, class V>
std::vector<K> node_keys(const LeafNode<K, V>* n) {
  return std::vector<K>(n->keys(), n->keys() + n->len);
}

// Keys go in as listed, and that order decides the shape of the tree, so the tests below depend on
// it.
BTreeMap<int, int> map_of(std::initializer_list<int> keys) {
  BTreeMap<int, int> m;
  for (int k : keys) m.insert(k, k);
  return m;
}

TEST(BTreeMap, ElevenKeysStayInOneLeafAndTheTwelfthSplitsAtPairSix) {
  BTreeMap<int, int> m;
  for (int k = 1; k <= 11; ++k) m.insert(k, k);
  EXPECT_EQ(m.height(), 0u);
  EXPECT_EQ(m.root_node()->len, 11u);
  // Key 12 belongs at the far right. The pair at index 6, key 7, rises; 1 to 6 stay on the left,
  // and 8 to 11 are joined by 12.
  m.insert(12, 12);
  ASSERT_EQ(m.height(), 1u);
  EXPECT_EQ(node_keys(m.root_node()), (std::vector<int>{7}));
  EXPECT_EQ(node_keys(child(m.root_node(), 0)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(node_keys(child(m.root_node(), 1)), (std::vector<int>{8, 9, 10, 11, 12}));
}

// A full leaf of 10, 20, ..., 110 receiving a key at every edge: where it splits, which pair
// rises, and the sizes of the halves.
TEST(BTreeMap, SplitTableByInsertionEdge) {
  struct Case {
    usize edge;
    int lifted;
    usize left, right;
  };
  // Edges below 5 lift 50 and edges above 6 lift 70, so the new key joins the smaller half. The
  // middle edges both lift 60: at edge 5, key 55 ends the left half (6 and 5); at edge 6, key 65
  // starts the right half (5 and 6).
  const Case cases[] = {{0, 50, 5, 6},  {1, 50, 5, 6},  {4, 50, 5, 6},  {5, 60, 6, 5},
                        {6, 60, 5, 6},  {7, 70, 6, 5},  {9, 70, 6, 5},  {11, 70, 6, 5}};
  for (const Case& c : cases) {
    BTreeMap<int, int> m;
    for (int k = 10; k <= 110; k += 10) m.insert(k, k);
    // The key falls just before the pair at that edge: edge 0 gives 5, below 10, and edge 11 gives
    // 115, above 110.
    int key = int(c.edge) * 10 + 5;
    m.insert(key, key);
    SCOPED_TRACE(c.edge);
    ASSERT_EQ(m.height(), 1u);
    EXPECT_EQ(node_keys(m.root_node()), (std::vector<int>{c.lifted}));
    EXPECT_EQ(child(m.root_node(), 0)->len, c.left);
    EXPECT_EQ(child(m.root_node(), 1)->len, c.right);
    check_tree(m);
  }
}

TEST(BTreeMap, RemovalMergesWithTheLeftSiblingAndShrinksTheRoot) {
  BTreeMap<int, int> m = map_of({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  // Leaves of 6 and 5: the right one drops to 4 and merges (6 + 1 + 4 <= 11).
  ASSERT_TRUE(m.remove(120).is_some());
  // The merge pulls 70 down from the root, which is left without keys, so the merged leaf becomes
  // the root.
  EXPECT_EQ(m.height(), 0u);
  EXPECT_EQ(node_keys(m.root_node()), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
  check_tree(m);
}

TEST(BTreeMap, RemovalStealsFromALargerLeftSibling) {
  // The first twelve keys split around 70; 61 and 62 come afterwards and bring the left leaf to 8.
  BTreeMap<int, int> m = map_of({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 61, 62});
  ASSERT_EQ(child(m.root_node(), 0)->len, 8u);
  // The right leaf drops to 4, and 8 + 1 + 4 = 13 pairs do not fit in one node. Instead 62 rises
  // to the root and 70 moves down to the right leaf.
  ASSERT_TRUE(m.remove(120).is_some());
  EXPECT_EQ(node_keys(m.root_node()), (std::vector<int>{62}));
  EXPECT_EQ(node_keys(child(m.root_node(), 0)), (std::vector<int>{10, 20, 30, 40, 50, 60, 61}));
  EXPECT_EQ(node_keys(child(m.root_node(), 1)), (std::vector<int>{70, 80, 90, 100, 110}));
  check_tree(m);
}

TEST(BTreeMap, RemovingAnInternalKeyPromotesItsPredecessor) {
  BTreeMap<int, int> m = map_of({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  // 70 is the root's only key. Its predecessor 60 leaves the left leaf to replace it, and both
  // leaves then hold 5, so no merge follows.
  auto removed = m.remove_entry(70);
  ASSERT_TRUE(removed.is_some());
  EXPECT_EQ(removed->first, 70);
  EXPECT_EQ(node_keys(m.root_node()), (std::vector<int>{60}));
  check_tree(m);
}

// Random inserts, removals, lookups and bound queries against std::map, over a small and a
// large key space (many hits and many misses), with the invariants checked after each step.
TEST(BTreeMap, RandomOperationsMatchStdMap) {
  for (int key_space : {60, 3000}) {
    // The fixed seed makes a failing step repeatable.
    std::mt19937 rng(key_space);
    BTreeMap<int, int> m;
    std::map<int, int> ref;
    for (int step = 0; step < 4000; ++step) {
      int k = int(rng() % key_space);
      // Half of the steps insert, four in ten remove, and one in ten looks up.
      unsigned op = rng() % 10;
      if (op < 5) {
        // insert hands back the value it replaced, so the old value is compared before the
        // reference map is updated.
        auto old = m.insert(k, step);
        auto it = ref.find(k);
        ASSERT_EQ(old.is_some(), it != ref.end());
        if (it != ref.end()) EXPECT_EQ(*old, it->second);
        ref[k] = step;
      } else if (op < 9) {
        auto old = m.remove(k);
        ASSERT_EQ(old.is_some(), ref.count(k) == 1);
        if (old.is_some()) EXPECT_EQ(*old, ref[k]);
        ref.erase(k);
      } else {
        const int* v = m.get(k);
        ASSERT_EQ(v != nullptr, ref.count(k) == 1);
        if (v) EXPECT_EQ(*v, ref[k]);
        auto lb = m.lower_bound(k);
        auto rlb = ref.lower_bound(k);
        ASSERT_EQ(lb == m.end(), rlb == ref.end());
        // An end iterator has no key to read, hence the guard.
        if (rlb != ref.end()) EXPECT_EQ(lb.key(), rlb->first);
        auto ub = m.upper_bound(k);
        auto rub = ref.upper_bound(k);
        ASSERT_EQ(ub == m.end(), rub == ref.end());
        if (rub != ref.end()) EXPECT_EQ(ub.key(), rub->first);
      }
      ASSERT_EQ(m.len(), ref.size());
      check_tree(m);
      // A failed ASSERT inside check_tree returns from that helper only, so the loop has to ask
      // and stop itself.
      if (HasFatalFailure()) return;
    }
    std::vector<std::pair<int, int>> got, want(ref.begin(), ref.end());
    for (auto [k, v] : m) got.emplace_back(k, v);
    EXPECT_EQ(got, want);
    std::vector<std::pair<int, int>> back;
    for (auto it = m.end(); it != m.begin();) {
      // end() stands past the last pair, so the step back comes before the read.
      --it;
      back.emplace_back(it.key(), it.value());
    }
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    // Draining from the front keeps emptying the leftmost leaf, so rebalancing there has to work
    // with siblings on the right, down to an empty tree.
    while (!m.is_empty()) {
      ASSERT_TRUE(m.pop_first().is_some());
      check_tree(m);
    }
  }
}

// Counts live instances so that leaks and double destruction show up.
struct Tracked {
  static inline int live = 0;
  std::string s;
  // The padding makes the string too long for the usual small-string buffer, so it owns heap
  // memory and a memory checker can notice a lost or doubly freed value.
  explicit Tracked(int v) : s(std::to_string(v) + std::string(20, 'x')) { ++live; }
  Tracked(const Tracked& o) : s(o.s) { ++live; }
  // A moved-from object still gets destroyed, so a move counts as a new instance too.
  Tracked(Tracked&& o) noexcept : s(std::move(o.s)) { ++live; }
  // Assignment creates and destroys no instance, so the count stays as it is.
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
};

TEST(BTreeMap, OwnedKeysAndValuesAreDestroyedOnceOnEveryPath) {
  {
    BTreeMap<std::string, Tracked> m;
    // 7919 and 500 share no factor, so the 500 keys are distinct but arrive scattered: 0, 419, 338
    // and so on.
    for (int i = 0; i < 500; ++i) m.insert(std::to_string(i * 7919 % 500), Tracked(i));
    EXPECT_EQ(Tracked::live, 500);
    // This removes 167 keys, 0 to 498 in steps of 3, and leaves 333.
    for (int i = 0; i < 500; i += 3) m.remove(std::to_string(i));
    EXPECT_EQ(Tracked::live, int(m.len()));
    check_tree(m);
    auto it = std::move(m).into_iter();
    EXPECT_TRUE(m.is_empty());
    // Stopping after 100 of the 333 pairs leaves 233 for the iterator's destructor.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(it.next().is_some());
    // The rest is dropped with the iterator.
  }
  EXPECT_EQ(Tracked::live, 0);
  {
    BTreeMap<int, Tracked> m;
    for (int i = 0; i < 300; ++i) m.insert(i, Tracked(i));
    int n = 0, prev = -1;
    // The loop keeps the temporary iterator alive to its end, and the pairs are dropped with it.
    for (auto& [k, v] : std::move(m).into_iter()) {
      EXPECT_GT(k, prev);
      prev = k;
      ++n;
      (void)v;
    }
    EXPECT_EQ(n, 300);
  }
  EXPECT_EQ(Tracked::live, 0);
}

// A key whose comparison panics on demand.
struct Touchy {
  int v;
  static inline bool armed = false;
  friend std::weak_ordering operator<=>(const Touchy& a, const Touchy& b) {
    // Only <=> panics, not == or <, so the expected panics also show that the map compares through
    // <=>.
    if (armed) hesk::panic::panic<"comparison refused">();
    return a.v <=> b.v;
  }
  friend bool operator==(const Touchy& a, const Touchy& b) { return a.v == b.v; }
  friend bool operator<(const Touchy& a, const Touchy& b) { return a.v < b.v; }
};

TEST(BTreeMap, APanickingComparisonLeavesTheMapIntact) {
  BTreeMap<Touchy, int> m;
  for (int i = 0; i < 100; ++i) m.insert(Touchy{i}, i);
  Touchy::armed = true;
  auto r = hesk_test::capture_panic([&] { m.insert(Touchy{1000}, 0); });
  auto r2 = hesk_test::capture_panic([&] { m.remove(Touchy{50}); });
  // Disarm before looking at the map again, since the get() below compares keys too.
  Touchy::armed = false;
  EXPECT_TRUE(r.panicked);
  EXPECT_TRUE(r2.panicked);
  EXPECT_EQ(m.len(), 100u);
  check_tree(m);
  // The value is still there, so the interrupted remove took nothing out.
  EXPECT_EQ(*m.get(Touchy{50}), 50);
}

TEST(BTreeMap, CppFrontEnd) {
  static_assert(std::ranges::bidirectional_range<BTreeMap<int, int>>);
  static_assert(std::ranges::bidirectional_range<const BTreeMap<int, int>>);
  static_assert(std::ranges::bidirectional_range<BTreeSet<int>>);

  // keel::Str orders by `<` alone.
  BTreeMap<keel::Str, int> words{{"pear", 3}, {"apple", 1}, {"fig", 2}};
  EXPECT_EQ(hesk_test::debug(words), R"({"apple": 1, "fig": 2, "pear": 3})");

  BTreeMap<std::string, int> m{{"pear", 3}, {"apple", 1}, {"fig", 2}};
#if !defined(__clang__) || __clang_major__ >= 16
  // Standard range adaptors (clang 14's concepts reject the projection with libstdc++ 12).
  auto keys = m.keys() | std::views::transform([](const std::string& s) { return s.size(); });
  EXPECT_EQ(std::vector<usize>(keys.begin(), keys.end()), (std::vector<usize>{5, 3, 4}));
#endif
  for (int& v : m.values_mut()) v *= 10;
  EXPECT_EQ(*m.get(std::string_view("fig")), 20);  // lookup by a borrowed form of the key
  *m.get_mut("pear") += 1;
  EXPECT_EQ(m.find("pear")->second, 31);
  m.or_default("kiwi") += 5;
  EXPECT_EQ(m.or_insert("kiwi", 100), 5);
  EXPECT_FALSE(m.contains_key("plum"));

  BTreeMap<int, std::string> nums;
  for (int i = 0; i < 40; ++i) nums.insert(i * 2, std::to_string(i));
  std::vector<int> in_range;
  for (auto [k, v] : nums.range(9, 17)) in_range.push_back(k);
  EXPECT_EQ(in_range, (std::vector<int>{10, 12, 14, 16}));
  EXPECT_TRUE(nums.range(17, 9).begin() == nums.range(17, 9).end());
  auto found = std::ranges::find_if(nums, [](auto kv) { return kv.second == "7"; });
  EXPECT_EQ(found.key(), 14);
  BTreeMap<int, std::string> copy = nums.clone();
  EXPECT_TRUE(copy == nums);
  copy.clear();
  EXPECT_TRUE(copy.is_empty());
  EXPECT_EQ(copy.begin(), copy.end());
  BTreeMap<int, std::string> moved = std::move(nums);
  EXPECT_EQ(moved.len(), 40u);
  EXPECT_EQ(nums.len(), 0u);
  EXPECT_EQ(nums.get(2), nullptr);

  EXPECT_EQ(hesk_test::debug(BTreeMap<int, const char*>{{2, "b"}, {1, "a"}}), R"({1: "a", 2: "b"})");
  EXPECT_EQ(hesk_test::debug(BTreeMap<int, int>{}), "{}");
}

TEST(BTreeSet, OrderMembershipAndDebug) {
  BTreeSet<int> s{5, 1, 3, 1};
  // The repeated 1 is dropped.
  EXPECT_EQ(s.len(), 3u);
  EXPECT_FALSE(s.insert(3));
  EXPECT_TRUE(s.insert(2));
  EXPECT_EQ(hesk_test::debug(s), "{1, 2, 3, 5}");
  EXPECT_TRUE(s.contains(5));
  EXPECT_TRUE(s.remove(5));
  EXPECT_FALSE(s.remove(5));
  // The bound itself is in the set, so lower_bound returns it and not the next element.
  EXPECT_EQ(*s.lower_bound(4 - 2), 2);
  EXPECT_EQ(s.pop_last().unwrap(), 3);
  std::vector<int> v(s.begin(), s.end());
  EXPECT_EQ(v, (std::vector<int>{1, 2}));
  auto it = std::move(s).into_iter();
  EXPECT_EQ(it.next().unwrap(), 1);
  // len() of the iterator counts what is left: one of the two elements is already taken.
  EXPECT_EQ(it.len(), 1u);
}

}  // namespace
