// Test sinks for the formatting tests: a collecting sink and one that fails on a chosen call.
#pragma once

#include <string>
#include <vector>

#include "keel/fmt/format.h"

namespace fmt_test {

// Collects everything written; records each call ("s:" + text or "c:" + character).
struct StringSink {
  std::string out;
  std::vector<std::string> calls;

  keel::fmt::Result write_str(keel::Str s) {
    out.append(s.ptr, s.len);
    calls.push_back("s:" + std::string(s.ptr, s.len));
    return keel::fmt::OK;
  }
  keel::fmt::Result write_char(keel::u32 c) {
    char buf[4];
    size_t n = 0;
    if (c < 0x80) {
      buf[n++] = char(c);
    } else if (c < 0x800) {
      buf[n++] = char(0xC0 | (c >> 6));
      buf[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buf[n++] = char(0xE0 | (c >> 12));
      buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = char(0x80 | (c & 0x3F));
    } else {
      buf[n++] = char(0xF0 | (c >> 18));
      buf[n++] = char(0x80 | ((c >> 12) & 0x3F));
      buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = char(0x80 | (c & 0x3F));
    }
    out.append(buf, n);
    calls.push_back("c:" + std::string(buf, n));
    return keel::fmt::OK;
  }
};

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
  StringSink sink;
  keel::fmt::Result r = keel::fmt::write_to<S>(sink, args...);
  if (r.is_err()) return "<error>";
  return sink.out;
}

// Runs one formatting function with a Formatter whose options are set by `setup`.
template <class Setup, class Fn>
std::string with_formatter(Setup setup, Fn fn) {
  StringSink sink;
  keel::fmt::Sink s = keel::fmt::as_sink(sink);
  keel::fmt::Formatter f(s.self, s.vtable);
  setup(f);
  if (fn(f).is_err()) return "<error>";
  return sink.out;
}

}  // namespace fmt_test
