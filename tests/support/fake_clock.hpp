// A clock under the test's hand, for code that waits and reads the time through the application's clock.
// The wall time stands where the test puts it. Every wait passes at once and moves the steady time by its
// length, unless the test holds waits: those then end when the steady time is advanced past them, or when
// the test lets them all go. A held wait never outlives `release`, so no task is left waiting on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "app/clock.hpp"

namespace vl::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t unix_seconds = 1'800'000'000) : wall_seconds(unix_seconds) {}
  ~FakeClock() override { release(); }

  std::atomic<uint64_t> wall_seconds;  // the wall time, whole seconds since 1970

  SteadyTime steady_now() override;
  WallTime wall_now() override;
  Task<void> sleep(std::chrono::nanoseconds d) override;
  void block(std::chrono::nanoseconds d) override;

  // From now on waits wait for `advance` or `release`.
  void hold();
  // Moves the steady time on and ends the held waits it passes.
  void advance(std::chrono::nanoseconds d);
  // Ends every held wait; later waits pass at once again.
  void release();
  // Held waits not yet ended.
  size_t waiting();
  // The length of every wait asked for so far (sleeps and blocks), oldest first.
  std::vector<std::chrono::nanoseconds> waits_asked();

 private:
  using Slot = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
  struct Held {
    SteadyTime end;
    std::shared_ptr<Slot> slot;  // a coroutine's wait; none for a blocked thread
    std::shared_ptr<bool> done;
  };
  // Under the lock: ends the held waits due at the current steady time (all of them with `all`).
  void wake(bool all);

  std::mutex lock_;
  std::condition_variable woken_;
  SteadyTime steady_{std::chrono::hours(1)};
  bool held_ = false;
  std::vector<Held> waits_;
  std::vector<std::chrono::nanoseconds> asked_;
};

}  // namespace vl::test
