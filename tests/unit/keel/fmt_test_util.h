// Helpers of the formatting tests: a sink that fails from a chosen call on, and formatting
// into a std::string through the compile-time front end without the heap.
#pragma once

#include <string>
#include <vector>

#include "keel/fmt/format.h"
#include "unit/support/render.h"

namespace fmt_test {

// Accepts `ok_calls` calls (write_str or write_char), then fails every later one.
struct FailingSink {
  size_t ok_calls;
  size_t calls = 0;
  std::string out;

  keel::fmt::Result write_str(keel::Str s) {
    if (calls++ >= ok_calls) return keel::fmt::ERR;
    out.append(s.ptr, s.len);
    return keel::fmt::OK;
  }
};

// Formats S with `args` through the compile-time front end into a std::string.
template <keel::fmt::FixedString S, class... A>
std::string format(const A&... args) {
  hesk_test::RecordingSink sink;
  keel::fmt::Result r = keel::fmt::write_to<S>(sink, args...);
  if (r.is_err()) return "<error>";
  return sink.out;
}

// Runs one formatting function with a Formatter whose options are set by `setup`.
template <class Setup, class Fn>
std::string with_formatter(Setup setup, Fn fn) {
  hesk_test::RecordingSink sink;
  keel::fmt::Formatter f = sink.formatter();
  setup(f);
  if (fn(f).is_err()) return "<error>";
  return sink.out;
}

}  // namespace fmt_test
