#include "update/progress.hpp"

#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include "support/recording_app.hpp"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

// Records what the reporter pushes to the page.
using vl::test::RecordingApp;

ProgressEvent parse(const std::string& text) {
  auto e = json::from_text<ProgressEvent>(text);
  EXPECT_TRUE(e) << e.error();
  return e.value_or(ProgressEvent{});
}

TEST(ProgressEventJson, HasExactlyTheSevenMembersInOrder) {
  EXPECT_EQ(progress_json(ProgressEvent{"finish", 1, 1, 0, 0, 0.0, std::nullopt}),
            R"({"phase":"finish","done":1,"total":1,"filesDone":0,"filesTotal":0,"speed":0.0,"eta":null})");
  const std::string inf = progress_json(ProgressEvent{"scan", 5, 9, 1, 2, std::numeric_limits<double>::infinity(), 7});
  EXPECT_EQ(inf, R"({"phase":"scan","done":5,"total":9,"filesDone":1,"filesTotal":2,"speed":null,"eta":7})");
  // The speed keeps the writer's own digits, as the event always had them (not the shortest text).
  EXPECT_NE(progress_json(ProgressEvent{"x", 0, 0, 0, 0, 1e23, 1}).find(R"("speed":9.999999999999999e22,)"),
            std::string::npos);
  // A null speed reads back as not a number; every member is required.
  EXPECT_TRUE(std::isnan(parse(inf).speed));
  EXPECT_EQ(parse(inf).eta, std::optional<uint64_t>(7));
  EXPECT_FALSE(
      json::from_text<ProgressEvent>(R"({"phase":"scan","done":5,"total":9,"filesDone":1,"filesTotal":2,"eta":7})"));
}

TEST(ProgressMeter, SmoothsSpeedAndEstimatesTime) {
  const auto t0 = Clock::now();
  ProgressCounters c;
  ProgressMeter m("download", 100'000, 3, t0);

  // Nothing moved: speed stays 0, no estimate.
  auto e = m.tick(c, t0 + 1s);
  EXPECT_EQ(e.speed, 0.0);
  EXPECT_FALSE(e.eta);

  // The first non-zero sample becomes the speed unchanged.
  c.add_bytes(10'000);
  e = m.tick(c, t0 + 2s);
  EXPECT_DOUBLE_EQ(e.speed, 10'000.0);
  ASSERT_TRUE(e.eta);
  EXPECT_EQ(*e.eta, 9u);  // 90,000 left at 10,000 B/s

  // Afterwards 15 % of each sample is mixed in.
  c.add_bytes(20'000);
  e = m.tick(c, t0 + 3s);
  EXPECT_DOUBLE_EQ(e.speed, 0.15 * 20'000 + 0.85 * 10'000);
  EXPECT_EQ(e.done, 30'000u);
  EXPECT_EQ(e.total, 100'000u);
  EXPECT_EQ(e.filesTotal, 3u);

  // Taken-back bytes count as a zero sample, never a negative one.
  c.take_back_bytes(25'000);
  e = m.tick(c, t0 + 4s);
  EXPECT_DOUBLE_EQ(e.speed, 0.85 * (0.15 * 20'000 + 0.85 * 10'000));
  EXPECT_EQ(e.done, 5'000u);

  // No time elapsed: the speed stays as it was.
  const double before = m.speed();
  c.add_bytes(1'000'000);
  e = m.tick(c, t0 + 4s);
  EXPECT_EQ(e.speed, before);
  // Done past the total: zero seconds left, not a negative estimate.
  ASSERT_TRUE(e.eta);
  EXPECT_EQ(*e.eta, 0u);
}

TEST(ProgressMeter, NoEstimateAtOrBelow1024BytesPerSecond) {
  const auto t0 = Clock::now();
  ProgressCounters c;
  ProgressMeter m("scan", 1 << 20, 1, t0);
  c.add_bytes(1024);
  auto e = m.tick(c, t0 + 1s);
  EXPECT_DOUBLE_EQ(e.speed, 1024.0);
  EXPECT_FALSE(e.eta);
  c.add_bytes(2048);
  e = m.tick(c, t0 + 2s);
  EXPECT_GT(e.speed, 1024.0);
  EXPECT_TRUE(e.eta);
}

TEST(ProgressMeter, TotalFollowsExtraAndNeverGoesBelowZero) {
  const auto t0 = Clock::now();
  ProgressCounters c;
  ProgressMeter m("download", 1000, 1, t0);
  c.add_extra_total(-400);
  EXPECT_EQ(m.tick(c, t0 + 1s).total, 600u);
  c.add_extra_total(-600);  // exactly 0
  EXPECT_EQ(m.tick(c, t0 + 2s).total, 0u);
  c.add_extra_total(-5000);
  EXPECT_EQ(m.tick(c, t0 + 3s).total, 0u);
  c.add_extra_total(5000 + 600 + 400 + 250);
  EXPECT_EQ(m.tick(c, t0 + 4s).total, 1250u);
}

TEST(ProgressReporter, WorkEndingEarlyStillGetsOneFinalEvent) {
  auto app = std::make_shared<RecordingApp>();
  auto counters = std::make_shared<ProgressCounters>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> done;
  spawn([](auto app, auto counters, auto stop, std::promise<void>* done) -> Task<void> {
    ProgressReporter r = spawn_progress_reporter(app, "scan", 500, 2, counters, stop);
    counters->add_bytes(500);
    counters->add_files(2);
    stop->store(true);
    co_await r.join();
    done->set_value();
  }(app, counters, stop, &done));
  ASSERT_EQ(done.get_future().wait_for(120s), std::future_status::ready);
  auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "progress");
  const ProgressEvent e = parse(events[0].second);
  EXPECT_EQ(e.phase, "scan");
  EXPECT_EQ(e.done, 500u);
  EXPECT_EQ(e.filesDone, 2u);
  EXPECT_EQ(e.filesTotal, 2u);
  EXPECT_EQ(e.total, 500u);
}

TEST(ProgressReporter, TicksWhileTheWorkRunsAndEndsAfterTheStopFlag) {
  auto app = std::make_shared<RecordingApp>();
  auto counters = std::make_shared<ProgressCounters>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> done;
  spawn([](auto app, auto counters, auto stop, std::promise<void>* done) -> Task<void> {
    ProgressReporter r = spawn_progress_reporter(app, "download", 10, 1, counters, stop, 20ms);
    // Two ticks while the work runs, however slow the machine; the limit only catches a reporter that
    // never ticks.
    for (int i = 0; i < 3000 && app->events().size() < 2; ++i) co_await sleep_for(20ms);
    counters->add_bytes(10);
    stop->store(true);
    co_await r.join();
    done->set_value();
  }(app, counters, stop, &done));
  ASSERT_EQ(done.get_future().wait_for(120s), std::future_status::ready);
  auto events = app->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(parse(events.back().second).done, 10u);
  // Nothing more arrives once the reporter has been joined.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app->events().size(), events.size());
}

// The end of a phase wakes the reporter: with a tick of a whole day, joining can only return because the
// wait was cut short. Covers a stop before the reporter's first wait and one while it is waiting.
TEST(ProgressReporter, JoinEndsTheTickAtOnceWithTheFinalCounters) {
  for (const auto settle : {0ms, 100ms}) {
    SCOPED_TRACE(settle.count());
    auto app = std::make_shared<RecordingApp>();
    auto counters = std::make_shared<ProgressCounters>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> done;
    spawn([](auto app, auto counters, auto stop, auto settle, std::promise<void>* done) -> Task<void> {
      ProgressReporter r = spawn_progress_reporter(app, "scan", 700, 3, counters, stop, std::chrono::hours(24));
      if (settle.count() > 0) co_await sleep_for(settle);
      counters->add_bytes(700);
      counters->add_files(3);
      stop->store(true);
      co_await r.join();
      done->set_value();
    }(app, counters, stop, settle, &done));
    ASSERT_EQ(done.get_future().wait_for(120s), std::future_status::ready);
    const auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    const ProgressEvent e = parse(events[0].second);
    EXPECT_EQ(e.done, 700u);
    EXPECT_EQ(e.filesDone, 3u);
  }
}

TEST(WriteProgress, SendsOneEventAndIgnoresAMissingHandle) {
  const ProgressEvent ev{"finish", 1, 1, 0, 0, 0.0, std::nullopt};
  EXPECT_NO_THROW(write_progress(nullptr, ev));
  auto app = std::make_shared<RecordingApp>();
  write_progress(app, ev);
  const auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "progress");
  const ProgressEvent got = parse(events[0].second);
  EXPECT_EQ(got.phase, "finish");
  EXPECT_EQ(got.done, 1u);
}

}  // namespace
}  // namespace vl
