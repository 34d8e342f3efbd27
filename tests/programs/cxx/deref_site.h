// `*` and `->` on None report their caller's line, found through the debug information (the
// operators take no location argument), whether or not the operator was inlined: the programs
// deref_site_o0 and deref_site_o2 build this file without and with optimisation, and
// deref_site_stripped, without debug information, reports the operator's own line instead.
// Each case has a function of its own: an optimiser may merge identical failure paths of one
// function into one call, and the report then names one of their lines. The cases name the
// line numbers below.
#include <utility>

#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"
#include "keel/option.h"

namespace {

struct Point {
  int x;
};

// Inlined into its caller when optimising: the report names this line, the operator's caller.
inline int first_of(const keel::Option<int>& o) {
  return *o;
}

HESK_NOINLINE int deref(keel::Option<int>& o) { return *o; }
HESK_NOINLINE int arrow(keel::Option<Point>& p) { return p->x; }
HESK_NOINLINE int deref_const(const keel::Option<int>& o) { return *o; }
HESK_NOINLINE int deref_rvalue(keel::Option<int>& o) { return *std::move(o); }
HESK_NOINLINE int helper(keel::Option<int>& o) { return first_of(o) + 1; }

bool is(keel::Str name) {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() < 2) return false;
  keel::Bytes a = args.remaining()[1].as_bytes();
  return a.len == name.len && __builtin_memcmp(a.ptr, name.ptr, a.len) == 0;
}

int run() {
  keel::Option<int> none;
  keel::Option<Point> no_point;
  if (is("deref")) return deref(none);
  if (is("arrow")) return arrow(no_point);
  if (is("const")) return deref_const(none);
  if (is("rvalue")) return deref_rvalue(none);
  if (is("helper")) return helper(none);
  keel::Option<int> some(3);
  return deref(some) + deref_const(some) + helper(some) - 10;
}

}  // namespace

HESK_MAIN(run)
