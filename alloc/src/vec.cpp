// The index checks of the vector operations.
#include "alloc/vec.h"

#include "keel/fmt/num_fn.h"
#include "keel/panicking.h"

namespace alloc::vec {

namespace {
// "<a>" index "<b>" len "<c>"
[[noreturn]] void index_len_fail(keel::Str a, keel::Str b, keel::Str c, keel::usize index, keel::usize len,
                                 const keel::panic::Location& loc) {
  // Pieces and arguments alternate when printed, so three pieces surround two numbers: index 5 and
  // length 3 give "swap_remove index (is 5) should be < len (is 3)".
  keel::Str pieces[3] = {a, b, c};
  // The arguments hold the addresses of this function's own parameters, which stay alive because
  // the panic call never returns here.
  keel::fmt::FormatArg args[2] = {keel::fmt::FormatArg::from_value(&index, &keel::fmt::num::display_usize),
                                  keel::fmt::FormatArg::from_value(&len, &keel::fmt::num::display_usize)};
  keel::fmt::Arguments fa{pieces, 3, args, 2, nullptr, 0};
  keel::panicking::panic_fmt(fa, loc);
}
}  // namespace

// Does no comparison itself: it reports a check the caller has already found to fail.
void swap_remove_assert_failed(keel::usize index, keel::usize len, const keel::panic::Location& loc) {
  index_len_fail("swap_remove index (is ", ") should be < len (is ", ")", index, len, loc);
}
void insert_assert_failed(keel::usize index, keel::usize len, const keel::panic::Location& loc) {
  // The bound includes len, since inserting there appends.
  index_len_fail("insertion index (is ", ") should be <= len (is ", ")", index, len, loc);
}
void remove_assert_failed(keel::usize index, keel::usize len, const keel::panic::Location& loc) {
  index_len_fail("removal index (is ", ") should be < len (is ", ")", index, len, loc);
}
void split_off_assert_failed(keel::usize at, keel::usize len, const keel::panic::Location& loc) {
  // Splitting at len is allowed too and leaves an empty tail.
  index_len_fail("`at` split index (is ", ") should be <= len (is ", ")", at, len, loc);
}

}  // namespace alloc::vec
