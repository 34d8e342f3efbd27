// Helpers shared by the thread test programs.
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "hesk/sys/pal/unix/args.h"

namespace thread_test {

inline void out(const char* s) { (void)!::write(1, s, strlen(s)); }

// The first program argument, or "".
inline const char* mode() {
  static char buf[64];
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() < 2) return "";
  auto a = args.remaining()[1].as_bytes();
  size_t n = a.len < sizeof buf - 1 ? a.len : sizeof buf - 1;
  memcpy(buf, a.ptr, n);
  buf[n] = 0;
  return buf;
}

inline bool is(const char* m) { return strcmp(mode(), m) == 0; }

// The success value of a result; any error ends the test program.
template <class R>
auto take(R&& r) {
  if (r.is_err()) {
    out("unexpected error\n");
    _exit(99);
  }
  return std::move(r.value());
}

// Recursion that keeps every frame alive until the stack runs out.
volatile unsigned STOP_AT = 0;
__attribute__((noinline)) inline unsigned recurse(unsigned depth) {
  volatile char frame[256];
  frame[0] = char(depth);
  if (depth == STOP_AT - 1) return 0;
  return recurse(depth + 1) + frame[0];
}

}  // namespace thread_test
