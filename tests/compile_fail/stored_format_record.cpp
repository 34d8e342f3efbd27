// expect: deleted
// expect: BoundArguments
// A prepared format kept in an Arguments would point at argument entries that are gone at
// the end of the statement; it must go straight to the call that uses it.
#include "keel/fmt/format.h"
void keep(int x, keel::fmt::Arguments& out) {
  keel::fmt::Arguments a = keel::fmt::format_args<"{}">(x);
  out = keel::fmt::format_args<"{} {}">(x, a.args_len);
}
