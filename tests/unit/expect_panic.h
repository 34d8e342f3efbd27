// In-process checks that a statement panics: the statement runs inside a panic boundary with a
// hook that records the report instead of printing it.
#pragma once

#include <regex.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "hesk/panic.h"

namespace hesk_test {

struct PanicRecord {
  bool panicked = false;
  std::string report;  // "panicked at <file>:<line>:<col>:\n<message>"
  std::string message;
};

// Runs f() in a boundary with a recording hook, then puts the previous hook back.
template <class F>
PanicRecord capture_panic(F&& f) {
  PanicRecord rec;
  hesk::panic::Hook previous = hesk::panic::take_hook();
  hesk::panic::set_hook([&rec](const hesk::panic::PanicHookInfo& info) {
    std::string s;
    keel::fmt::WriteVTable vt{nullptr, 0, 1,
                              [](void* p, const char* b, size_t n) {
                                static_cast<std::string*>(p)->append(b, n);
                                return keel::fmt::OK;
                              },
                              [](void* p, keel::u32 c) {
                                static_cast<std::string*>(p)->push_back(char(c));
                                return keel::fmt::OK;
                              },
                              nullptr};
    keel::fmt::Formatter fmt(&s, &vt);
    (void)hesk::panic::fmt_panic_hook_info(&info, &fmt);
    rec.report = s;
    keel::Str m = hesk::panic::payload_as_str(info);
    rec.message.assign(m.ptr, m.len);
  });
  auto r = hesk::panic::catch_unwind(static_cast<F&&>(f));
  (void)hesk::panic::take_hook();
  hesk::panic::set_hook(static_cast<hesk::panic::Hook&&>(previous));
  rec.panicked = r.is_err();
  return rec;
}

// POSIX extended regular expression search, the matching that death tests use.
inline bool report_matches(const std::string& text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

}  // namespace hesk_test

// Expects `stmt` to panic with a report ("panicked at <location>:\n<message>") that
// contains a match of `pattern`.
#define HESK_EXPECT_PANIC(stmt, pattern)                                                       \
  do {                                                                                         \
    ::hesk_test::PanicRecord hesk_rec_ = ::hesk_test::capture_panic([&] { stmt; });           \
    EXPECT_TRUE(hesk_rec_.panicked) << #stmt " did not panic";                                 \
    EXPECT_TRUE(::hesk_test::report_matches(hesk_rec_.report, pattern))                        \
        << "report:\n" << hesk_rec_.report << "\ndoes not match: " << (pattern);               \
  } while (0)

namespace hesk_test {
// Runs f(); a panic (already reported by the hook) ends the process with status 101, so
// that death tests can check panics of code that must run in a separate process.
template <class F>
void exit_on_panic(F&& f) {
  auto r = hesk::panic::catch_unwind(static_cast<F&&>(f));
  if (r.is_err()) ::_exit(101);
}
}  // namespace hesk_test

// Expects `stmt`, run in a child process, to panic with a report matching `pattern`.
#define HESK_EXPECT_PANIC_IN_CHILD(stmt, pattern) \
  EXPECT_DEATH(::hesk_test::exit_on_panic([&] { stmt; }), pattern)
