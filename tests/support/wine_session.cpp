/*
 * Runs the wineserver that belongs to the launcher's Wine, or the one on PATH, against one prefix:
 * -w waits for its session to end, -k kills it and then waits.
 */
#include "support/wine_session.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/wine.hpp"
#include "support/process.hpp"

namespace vl::test {

namespace fs = std::filesystem;

namespace {

// The wineserver of the Wine the launcher runs.
fs::path wineserver() {
  if (auto wine = vl::platform::find_wine()) return vl::platform::wineserver_of(*wine);
  return "wineserver";  // looked up on PATH
}

}  // namespace

void wait_for_no_wine_session(const fs::path& prefix) {
  // A nonzero exit fails the test; the wait may take up to 120 s.
  auto r = run_process({wineserver().string(), "-w"}, {{"WINEPREFIX", prefix.string()}}, {}, std::chrono::seconds(120));
  ASSERT_EQ(r.exit_code, 0) << "wineserver -w: " << r.err;
}

void end_wine_session(const fs::path& prefix) {
  // The result of -k is not checked; the wait that follows does the checking.
  run_process({wineserver().string(), "-k"}, {{"WINEPREFIX", prefix.string()}}, {}, std::chrono::seconds(120));
  wait_for_no_wine_session(prefix);
}

}  // namespace vl::test
