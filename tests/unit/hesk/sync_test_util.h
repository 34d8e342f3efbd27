// Helpers shared by the lock and per-thread-variable tests.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "keel/fmt/rt.h"

namespace sync_test {

// Polls `cond` until it holds; false after ten seconds (a generous bound for the emulator).
template <class C>
bool eventually(C cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Renders `fn(formatter)` into a string; `flags` are the formatter's option flags.
template <class F>
std::string render(F&& fn, keel::u32 flags = 0) {
  std::string out;
  static constexpr keel::fmt::WriteVTable VT{nullptr, 0, 1,
                                            [](void* s, const char* p, size_t n) {
                                              static_cast<std::string*>(s)->append(p, n);
                                              return keel::fmt::OK;
                                            },
                                            [](void* s, keel::u32 c) {
                                              static_cast<std::string*>(s)->push_back(char(c));
                                              return keel::fmt::OK;
                                            },
                                            nullptr};
  keel::fmt::Formatter f(&out, &VT);
  f.set_flags(flags);
  if (fn(f).is_err()) out += "<error>";
  return out;
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace sync_test
