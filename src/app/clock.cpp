/*
 * Implements the two clocks. The system clock reads the operating system's clocks and waits for
 * the full time on runtime timers, thread sleeps or the condition variable. The scaled clock makes
 * steady time run 1/scale as fast from its creation and shortens every wait by scale, so a wait of
 * d still moves its steady time by d. The base block_or_wake serves clocks that do not override
 * it.
 */
#include "app/clock.hpp"

#include <thread>

namespace vl {

uint64_t Clock::unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

void Clock::block_or_wake(std::chrono::nanoseconds d, std::condition_variable&, std::unique_lock<std::mutex>& held,
                          const std::function<bool()>& woken) {
  // Woken is checked only once, before blocking: a notify during the block goes unseen, so the
  // whole d passes unless woken was already true.
  if (woken()) return;
  held.unlock();
  block(d);
  held.lock();
}

namespace {

Task<void> timer_wait(std::chrono::nanoseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return;
}

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  Task<void> sleep(std::chrono::nanoseconds d) override { return timer_wait(d); }
  void block(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  void block_or_wake(std::chrono::nanoseconds d, std::condition_variable& cv, std::unique_lock<std::mutex>& held,
                     const std::function<bool()>& woken) override {
    cv.wait_for(held, d, woken);
  }
};

class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double scale) : scale_(scale), origin_(std::chrono::steady_clock::now()) {}
  SteadyTime steady_now() override {
    const auto real = std::chrono::steady_clock::now() - origin_;
    // With scale 0.5, two real seconds after creation read as four steady seconds past origin_.
    return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real / scale_);
  }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  Task<void> sleep(std::chrono::nanoseconds d) override { return timer_wait(shorten(d)); }
  void block(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(shorten(d)); }
  void block_or_wake(std::chrono::nanoseconds d, std::condition_variable& cv, std::unique_lock<std::mutex>& held,
                     const std::function<bool()>& woken) override {
    cv.wait_for(held, shorten(d), woken);
  }

 private:
  std::chrono::nanoseconds shorten(std::chrono::nanoseconds d) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d * scale_);
  }
  const double scale_;
  const SteadyTime origin_;
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // A single instance is made on first use and shared by every caller.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<Clock> scaled_clock(double scale) { return std::make_shared<ScaledClock>(scale); }

}  // namespace vl
