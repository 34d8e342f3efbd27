// The small C-string conversion: stack below 384 bytes, heap from 384, interior NULs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hesk/sys/common/small_c_string.h"
#include "io_support.h"
#include "unit/support/render.h"

using hesk::sys::common::with_c_string;

namespace {

// Whether p lies within 64 KiB of this frame: the stack copy is a local of the caller.
bool near_stack(const void* p) {
  // The address of this local stands for the current stack position.
  char here;
  auto d = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(&here);
  // The unsigned sum tests both directions with one comparison. For p 100 bytes below `here`, d
  // wraps to 2^64 - 100 and the sum is 65436, which passes; for p 70000 bytes above, the sum is
  // 135536, which fails.
  return d + 65536 < 131072;
}

TEST(SmallCString, CopiesAndTerminatesOnBothPaths) {
  struct Case { size_t len; bool on_stack; };
  // 383 and 384 sit on either side of the switch from stack to heap; 0 checks that an empty input
  // still gets its terminator.
  for (Case c : {Case{0, true}, Case{1, true}, Case{383, true}, Case{384, false}, Case{5000, false}}) {
    std::string s(c.len, 'x');
    // The letters a to z repeat and contain no NUL, so strlen in the callback returns c.len only
    // when the terminator follows the last byte directly.
    for (size_t i = 0; i < c.len; ++i) s[i] = char('a' + i % 26);
    bool stack = false;
    auto r = with_c_string(io_support::bytes(s), [&](const char* p) -> hesk::io::Result<size_t> {
      // Judged inside the callback, while the converted copy is certain to exist.
      stack = near_stack(p);
      return keel::Ok(std::strlen(p));
    });
    ASSERT_TRUE(r.is_ok()) << c.len;
    EXPECT_EQ(r.value(), c.len);
    EXPECT_EQ(stack, c.on_stack) << c.len;
  }
}

TEST(SmallCString, InteriorNulIsRejectedBeforeTheCall) {
  struct Case { size_t len; size_t nul_at; };
  // Puts the NUL at the first and last byte for lengths on both sides of the switch, plus one in
  // the middle, so a search that stops one byte short would show up.
  for (Case c : {Case{1, 0}, Case{10, 9}, Case{383, 0}, Case{383, 382}, Case{384, 0}, Case{384, 200},
                 Case{384, 383}, Case{4096, 4095}}) {
    std::string s(c.len, 'p');
    s[c.nul_at] = '\0';
    bool called = false;
    auto r = with_c_string(io_support::bytes(s), [&](const char*) -> hesk::io::Result<int> {
      called = true;
      return keel::Ok(0);
    });
    ASSERT_TRUE(r.is_err()) << c.len << " " << c.nul_at;
    EXPECT_FALSE(called);
    EXPECT_EQ(r.error().kind(), hesk::io::ErrorKind::InvalidInput);
    // Compares addresses: the error has to refer to the shared constant itself, not to an equal
    // message built elsewhere.
    EXPECT_EQ(r.error().simple_message(), &hesk::io::errors::NUL_IN_FILE_NAME);
    EXPECT_EQ(hesk_test::display(r.error()), "file name contained an unexpected NUL byte");
  }
}

TEST(SmallCString, CallableResultPassesThrough) {
  // An error of the callable comes back unchanged; a plain value is wrapped.
  auto e = with_c_string(io_support::bytes("/nonexistent"), [](const char*) -> hesk::io::Result<int> {
    return keel::Err(hesk::io::Error::from_raw_os_error(ENOENT));
  });
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(*e.error().raw_os_error(), ENOENT);
  // The lambda returns a bare char instead of a Result. At 400 bytes the input takes the heap
  // path, and index 399 is the last byte before the terminator.
  auto v = with_c_string(io_support::bytes(std::string(400, 'z')), [](const char* p) { return p[399]; });
  ASSERT_TRUE(v.is_ok());
  EXPECT_EQ(v.value(), 'z');
}

}  // namespace
