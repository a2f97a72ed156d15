// Polling for a condition in tests: no test asserts how long something takes, only that it happens.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vl::test {

// Polls every 20 ms until `cond` holds or `limit` has passed; the last look decides.
inline bool wait_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace vl::test
