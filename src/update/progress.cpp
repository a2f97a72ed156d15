/*
 * Turns the atomic counters that workers bump into "progress" events and runs the task that emits
 * them. ProgressMeter::tick derives the total, a smoothed speed and the remaining time from one
 * reading of the counters. spawn_progress_reporter starts progress_reporter on the runtime's
 * executor with a Shared pair of channels: `wake` cuts a wait short and `ended` is signalled when
 * the task finishes. The owner sets the stop flag first and then awaits join(), which sends on
 * `wake` and waits on `ended`.
 */
#include "update/progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>

namespace vl::json {
Result<double> SpeedCodec::read(Parser& p) {
  // A null token, the form written for a non-finite speed, is consumed and read back as NaN.
  if (p.peek().kind != Tok::Null) return Codec<double>::read(p);
  p.next();
  return std::numeric_limits<double>::quiet_NaN();
}
}  // namespace vl::json

namespace vl {

std::string progress_json(const ProgressEvent& ev) { return json::to_text(ev); }

void write_progress(const std::shared_ptr<AppHandle>& app, const ProgressEvent& ev) {
  if (!app) return;
  app->emit("progress", progress_json(ev));
}

ProgressMeter::ProgressMeter(std::string phase, uint64_t base_total, uint64_t files_total, Clock::time_point start)
    : phase_(std::move(phase)), base_total_(base_total), files_total_(files_total), last_time_(start) {}

ProgressEvent ProgressMeter::tick(const ProgressCounters& c, Clock::time_point now) {
  const int64_t extra = c.extra_total.load(std::memory_order_relaxed);
  const uint64_t bytes = c.bytes_done.load(std::memory_order_relaxed);
  const uint64_t files = c.files_done.load(std::memory_order_relaxed);

  // Signed sum, wrapping like the 64-bit arithmetic it stands for; anything below 1 means "no total".
  const auto sum = static_cast<int64_t>(base_total_ + static_cast<uint64_t>(extra));
  const uint64_t total = sum < 1 ? 0 : static_cast<uint64_t>(sum);

  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_time_).count();
  // Whole seconds and the remainder are converted apart: 1,500,000,000 ns gives 1 + 0.5 = 1.5 s.
  const double elapsed = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  // Two ticks at the same instant leave the speed as it was.
  if (elapsed > 0) {
    // Taken-back bytes can make the counter smaller than last time: that tick moved nothing.
    const auto moved = static_cast<int64_t>(bytes - last_bytes_);
    const double sample = static_cast<double>(std::max<int64_t>(0, moved)) / elapsed;
    // Exponential smoothing with weight 0.15; a speed of 0 takes the first sample whole. Example:
    // speed 1,000 and sample 2,000 give 300 + 850 = 1,150.
    speed_ = speed_ == 0.0 ? sample : 0.15 * sample + 0.85 * speed_;
  }
  last_bytes_ = bytes;
  last_time_ = now;

  std::optional<uint64_t> eta;
  // Below 1,024 bytes a second no estimate is given and `eta` stays empty.
  if (speed_ > 1024.0) {
    const double left = total > bytes ? static_cast<double>(total - bytes) : 0.0;
    // Example: 10,000 bytes left at 3,000 per second gives 3 seconds.
    const double secs = std::trunc(left / speed_);
    if (!(secs > 0))
      eta = 0;  // negative or NaN
    else if (secs >= 18446744073709551616.0)
      eta = std::numeric_limits<uint64_t>::max();
    else
      eta = static_cast<uint64_t>(secs);
  }
  return ProgressEvent{phase_, bytes, total, files, files_total_, speed_, eta};
}

struct ProgressReporter::Shared {
  asio::experimental::concurrent_channel<void(asio::error_code, int)> ended{Runtime::get().executor(), 1};
  // Room for one wake-up, so a join that comes while the reporter is between waits is not lost.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> wake{Runtime::get().executor(), 1};
};

Task<void> ProgressReporter::join() {
  // The owner has set the stop flag: cut the current tick short rather than let the phase wait it out.
  s_->wake.try_send(asio::error_code{}, 0);
  co_await s_->ended.async_receive(asio::use_awaitable);
  co_return;
}

Task<void> progress_reporter(std::shared_ptr<AppHandle> app, std::string phase, uint64_t base_total,
                             uint64_t files_total, std::shared_ptr<ProgressCounters> counters, StopFlag stop,
                             std::shared_ptr<ProgressReporter::Shared> wake, std::chrono::milliseconds tick) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto no_throw = asio::experimental::as_tuple(asio::use_awaitable);
  ProgressMeter meter(std::move(phase), base_total, files_total, ProgressMeter::Clock::now());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(tick);
    if (wake)
      co_await (timer.async_wait(no_throw) || wake->wake.async_receive(no_throw));
    else
      co_await timer.async_wait(no_throw);
    // The event after a wake-up carries the counters as they are once the stop flag is set, so the
    // final event is complete.
    write_progress(app, meter.tick(*counters, ProgressMeter::Clock::now()));
    if (stop->load()) break;
  }
  co_return;
}

ProgressReporter spawn_progress_reporter(std::shared_ptr<AppHandle> app, std::string phase, uint64_t base_total,
                                         uint64_t files_total, std::shared_ptr<ProgressCounters> counters,
                                         StopFlag stop, std::chrono::milliseconds tick) {
  auto shared = std::make_shared<ProgressReporter::Shared>();
  asio::co_spawn(Runtime::get().executor(),
                 progress_reporter(std::move(app), std::move(phase), base_total, files_total, std::move(counters),
                                   std::move(stop), shared, tick),
                 [shared](std::exception_ptr) { shared->ended.try_send(asio::error_code{}, 0); });
  return ProgressReporter(shared);
}

}  // namespace vl
