// An application state for the report tests: a private game folder and the stand-in web service as feed
// and report addresses, on a clock under the test's hand: its waits pass at once, its wall time moves when
// the test moves `now`.
#pragma once

#include "support/wait.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "app/state.hpp"
#include "support/fake_clock.hpp"
#include "support/site_server.hpp"
#include "support/temp_dir.hpp"

namespace vl::test {

struct ReportWorld {
  TempDir game;
  std::unique_ptr<SiteServer> site;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'800'000'000);
  std::atomic<uint64_t>& now = clock->wall_seconds;
  std::shared_ptr<AppState> state;

  // `local`: build the state in local-test mode.
  explicit ReportWorld(bool local = false);
  ~ReportWorld();
  std::filesystem::path data_dir() const;
};

// Waits up to a generous limit for the condition; answers whether it came true.

}  // namespace vl::test
