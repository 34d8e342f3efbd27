// Result and Option combinators: which side runs, what is moved, what comes out.
#include <gtest/gtest.h>

#include <memory>

#include "keel/option.h"
#include "keel/result.h"

namespace {

using keel::Err;
using keel::None;
using keel::Ok;
using keel::Option;
using keel::Result;
using keel::Some;

using R = Result<int, const char*>;

// A wrapper's destructor is noexcept exactly when its contents' destructors are.
struct ThrowingDrop {
  // Destructors are implicitly noexcept, so noexcept(false) has to be spelled out for the negated
  // assertions below to have a type that trips them.
  ~ThrowingDrop() noexcept(false) {}
};
static_assert(std::is_nothrow_destructible_v<Option<int>> && std::is_nothrow_destructible_v<Option<std::unique_ptr<int>>>);
static_assert(!std::is_nothrow_destructible_v<Option<ThrowingDrop>>);
// A throwing destructor on either side, value or error, is enough to make the whole Result's
// destructor potentially throwing.
static_assert(std::is_nothrow_destructible_v<R> && !std::is_nothrow_destructible_v<Result<ThrowingDrop, int>> &&
              !std::is_nothrow_destructible_v<Result<int, ThrowingDrop>>);

R parse_digit(char c) {
  if (c >= '0' && c <= '9') return Ok(c - '0');
  return Err("not a digit");
}

TEST(ResultCombinators, EachRunsOnItsSideOnly) {
  // Both lambdas bump this one counter, so a callback run on the wrong side shows up as a wrong
  // total: 1 after the map pair, 2 after the map_err pair.
  int calls = 0;
  auto twice = [&](int v) { ++calls; return v * 2; };
  auto loud = [&](const char* e) { ++calls; return std::string(e) + "!"; };

  Result<int, const char*> m = R(Ok(4)).map(twice);
  EXPECT_EQ(m.value(), 8);
  EXPECT_STREQ(R(Err("e")).map(twice).error(), "e");
  EXPECT_EQ(calls, 1);

  // loud returns std::string, so map_err changes the error type and == compares text; the const
  // char* errors need EXPECT_STREQ.
  EXPECT_EQ(R(Err("e")).map_err(loud).error(), "e!");
  EXPECT_EQ(R(Ok(1)).map_err(loud).value(), 1);
  EXPECT_EQ(calls, 2);

  // '7' parses to 7, then '0' + 7 - 1 is '6', which parses to 6.
  EXPECT_EQ(parse_digit('7').and_then([](int v) { return parse_digit(char('0' + v - 1)); }).value(), 6);
  EXPECT_STREQ(parse_digit('x').and_then([](int) -> R { ADD_FAILURE(); return Ok(0); }).error(), "not a digit");
  EXPECT_EQ(parse_digit('x').or_else([](const char*) { return parse_digit('0'); }).value(), 0);
  // The fallback receives the error itself: the first character of "not a digit" is 'n'.
  EXPECT_EQ(parse_digit('x').unwrap_or_else([](const char* e) { return int(e[0]); }), 'n');
  EXPECT_EQ(parse_digit('3').unwrap_or_else([](const char*) { return -1; }), 3);

  EXPECT_TRUE(bool(parse_digit('1')));
  EXPECT_FALSE(bool(parse_digit('a')));
}

TEST(ResultCombinators, MoveOnlyValuesPassThrough) {
  using P = Result<std::unique_ptr<int>, int>;
  P r = Ok(std::make_unique<int>(5));
  // unique_ptr cannot be copied, so r is moved from and the pointer travels through each callback:
  // 5 becomes 10, then 11.
  auto doubled = std::move(r).map([](std::unique_ptr<int> p) { *p *= 2; return p; });
  EXPECT_EQ(*doubled.value(), 10);
  auto len = std::move(doubled).and_then([](std::unique_ptr<int> p) -> Result<int, int> { return Ok(*p + 1); });
  EXPECT_EQ(len.value(), 11);
}

TEST(OptionCombinators, MapAndThenOkOr) {
  Option<int> some = Some(3), none;
  // Option<int>(some) makes a temporary copy, leaving some and none intact for the later checks.
  EXPECT_EQ(Option<int>(some).map([](int v) { return v + 1; }), Some(4));
  EXPECT_TRUE(Option<int>(none).map([](int v) { return v + 1; }).is_none());
  // Odd input gives none and even input its half: 3 yields none, 8 yields Some(4).
  auto half = [](int v) -> Option<int> { return v % 2 ? Option<int>() : Some(v / 2); };
  EXPECT_TRUE(Option<int>(some).and_then(half).is_none());
  EXPECT_EQ(Option<int>(Some(8)).and_then(half), Some(4));
  EXPECT_EQ(Option<int>(none).or_else([] { return Some(9); }), Some(9));
  EXPECT_EQ(Option<int>(none).unwrap_or_else([] { return 7; }), 7);

  Result<int, const char*> found = Option<int>(some).ok_or("missing");
  EXPECT_EQ(found.value(), 3);
  EXPECT_STREQ(Option<int>(none).ok_or("missing").error(), "missing");
  EXPECT_EQ(Option<int>(none).ok_or_else([] { return 42; }).error(), 42);
  EXPECT_TRUE(none == None);
}

}  // namespace
