// Helpers shared by the lock and per-thread-variable tests.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>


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

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace sync_test
