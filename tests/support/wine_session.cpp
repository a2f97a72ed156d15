#include "support/wine_session.hpp"

#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/wine.hpp"
#include "support/process.hpp"

namespace vl::test {

namespace fs = std::filesystem;

fs::path wineserver() {
  if (auto wine = vl::platform::find_wine()) {
    fs::path beside = wine->parent_path() / "wineserver";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "wineserver";  // looked up on PATH
}

void wait_for_no_wine_session(const fs::path& prefix) {
  auto r = run_process({wineserver().string(), "-w"}, {{"WINEPREFIX", prefix.string()}}, {}, std::chrono::seconds(120));
  ASSERT_EQ(r.exit_code, 0) << "wineserver -w: " << r.err;
}

void end_wine_session(const fs::path& prefix) {
  run_process({wineserver().string(), "-k"}, {{"WINEPREFIX", prefix.string()}}, {}, std::chrono::seconds(120));
  wait_for_no_wine_session(prefix);
}

}  // namespace vl::test
