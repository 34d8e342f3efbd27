// The argument sequence built from the saved argc/argv.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hesk/sys/pal/unix/args.h"

namespace args = hesk::sys::pal::unix::args;

namespace {

// Drains the sequence from the front and copies each item by pointer and length, so the result
// outlives the sequence and bytes that are not UTF-8 come through unchanged.
std::vector<std::string> collect() {
  std::vector<std::string> out;
  auto a = args::args();
  while (auto s = a.next()) out.emplace_back(reinterpret_cast<const char*>(s->as_bytes().ptr), s->len());
  return out;
}

// Puts the real arguments back after each case.
class SavedArgs : public ::testing::Test {
 protected:
  // The cases hand init() arrays that live on their own stack. Without the restore in TearDown,
  // later tests in the same process would read arguments through dangling pointers.
  void SetUp() override { argc_ = args::raw_argc(), argv_ = args::raw_argv(); }
  void TearDown() override { args::init(argc_, argv_); }
  keel::i64 argc_;
  const keel::u8* const* argv_;
};

TEST_F(SavedArgs, StopsAtTheFirstNullEntry) {
  // The count says 5 but index 2 is null, so "three" and "four" must not appear even though they
  // lie within the count.
  const char* argv[] = {"prog", "one", nullptr, "three", "four"};
  args::init(5, reinterpret_cast<const keel::u8* const*>(argv));
  EXPECT_EQ(collect(), (std::vector<std::string>{"prog", "one"}));
}

TEST_F(SavedArgs, NullArgvYieldsNothing) {
  // A positive count with a null array must not lead to a dereference.
  args::init(3, nullptr);
  EXPECT_TRUE(collect().empty());
  args::init(0, nullptr);
  EXPECT_TRUE(collect().empty());
}

TEST_F(SavedArgs, BothEndsAndTheCount) {
  const char* argv[] = {"a", "b\xFF", "c"};
  args::init(3, reinterpret_cast<const keel::u8* const*>(argv));
  auto a = args::args();
  EXPECT_EQ(a.len(), 3u);
  auto last = a.next_back();
  ASSERT_TRUE(last.is_some());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last->as_bytes().ptr), last->len()), "c");
  auto first = a.next();
  ASSERT_TRUE(first.is_some());
  // One item was taken from each end, so 3 - 2 = 1 remains.
  EXPECT_EQ(a.len(), 1u);
  auto middle = a.next();
  ASSERT_TRUE(middle.is_some());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(middle->as_bytes().ptr), middle->len()), "b\xFF");
  // Both directions share the same remaining range: once the middle item is gone, neither end may
  // yield it again.
  EXPECT_FALSE(a.next().is_some());
  EXPECT_FALSE(a.next_back().is_some());
}

}  // namespace
