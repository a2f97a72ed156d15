// The application's clocks: the system's waits last at least what they ask, the scaled one's steady time runs
// faster by its factor while its wall time stays the system's, and a test clock's held waits end only when the
// test moves its time past them or lets them go.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/clock.hpp"
#include "support/fake_clock.hpp"
#include "support/wait.hpp"

namespace vl {
namespace {

using namespace std::chrono_literals;

uint64_t system_unix_seconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(Clock, RealAndScaledWaitsLastAtLeastTheirLengthOnTheirOwnTime) {
  const struct {
    const char* name;
    std::shared_ptr<Clock> clock;
  } clocks[] = {{"system", system_clock()}, {"scaled", scaled_clock(0.01)}};
  for (const auto& c : clocks) {
    const auto t0 = c.clock->steady_now();
    run_to_completion(c.clock->sleep(300ms));
    const auto t1 = c.clock->steady_now();
    EXPECT_GE(t1 - t0, 300ms) << c.name;
    c.clock->block(300ms);
    EXPECT_GE(c.clock->steady_now() - t1, 300ms) << c.name;
    const uint64_t before = system_unix_seconds();
    const uint64_t seen = c.clock->unix_seconds();
    EXPECT_LE(before, seen) << c.name;
    EXPECT_LE(seen, system_unix_seconds()) << c.name;
  }
}

TEST(Clock, ScaledClockWaitsAFractionOfTheRealTime) {
  // A wait of 100 s at a thousandth is a tenth of a second: a hang guard, not a measure.
  auto c = scaled_clock(0.001);
  auto done = std::async(std::launch::async, [&] { run_to_completion(c->sleep(100s)); });
  EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
}

TEST(FakeClock, WaitsPassAtOnceOrWhenHeldUntilTheTimeIsPastThem) {
  test::FakeClock c(100);
  EXPECT_EQ(c.unix_seconds(), 100u);
  const auto t0 = c.steady_now();
  run_to_completion(c.sleep(5s));
  c.block(5s);
  EXPECT_EQ(c.steady_now() - t0, 10s);

  c.hold();
  auto slept = std::async(std::launch::async, [&] { run_to_completion(c.sleep(10s)); });
  auto blocked = std::async(std::launch::async, [&] { c.block(1h); });
  ASSERT_TRUE(test::wait_until([&] { return c.waiting() == 2; }));
  c.advance(9s);
  EXPECT_EQ(c.waiting(), 2u);
  c.advance(1s);
  EXPECT_EQ(slept.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(c.waiting(), 1u);
  c.release();
  EXPECT_EQ(blocked.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(c.steady_now() - t0, 20s);  // released waits do not move the time
}

}  // namespace
}  // namespace vl
