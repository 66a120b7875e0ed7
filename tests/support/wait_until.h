// SPDX-License-Identifier: MIT
// Polling with a deadline, for tests that wait on another process or thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace rq207::testing {

// Polls `done` until it holds or `timeout` passes; false on timeout.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace rq207::testing
