/*
 * Backs the test clock with state under one mutex. Each sleep or block either passes at once by
 * moving the steady time, or, while held, is parked in a list that advance and release drain
 * through wake. A coroutine parks on a one-slot channel; a thread parks on the condition variable.
 */
#include "support/fake_clock.hpp"

#include <algorithm>

namespace vl::test {

Clock::SteadyTime FakeClock::steady_now() {
  std::lock_guard g(lock_);
  return steady_;
}

// The wall time is rebuilt from the atomic counter on each call, so a test may change it without
// taking the lock.
Clock::WallTime FakeClock::wall_now() { return WallTime(std::chrono::seconds(wall_seconds.load())); }

Task<void> FakeClock::sleep(std::chrono::nanoseconds d) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard g(lock_);
    asked_.push_back(d);
    if (held_) {
      // Capacity 1 lets wake's try_send store the signal even before this coroutine reaches
      // async_receive, so an early wake is kept.
      slot = std::make_shared<Slot>(ex, 1);
      waits_.push_back(Held{steady_ + d, slot, std::make_shared<bool>(false)});
    } else {
      steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    }
  }
  if (slot) {
    co_await slot->async_receive(asio::use_awaitable);
  } else {
    // Passes at once, yet lets the other tasks of the runtime run, as a real wait would.
    co_await asio::post(ex, asio::use_awaitable);
  }
  co_return;
}

void FakeClock::block(std::chrono::nanoseconds d) {
  std::unique_lock g(lock_);
  asked_.push_back(d);
  if (!held_) {
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    return;
  }
  auto done = std::make_shared<bool>(false);
  waits_.push_back(Held{steady_ + d, nullptr, done});
  // The predicate is checked before sleeping, and wake sets done under the same lock, so a wait
  // already ended returns at once.
  woken_.wait(g, [&] { return *done; });
}

void FakeClock::hold() {
  std::lock_guard g(lock_);
  held_ = true;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard g(lock_);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  wake(false);
}

void FakeClock::release() {
  std::lock_guard g(lock_);
  held_ = false;
  wake(true);
}

size_t FakeClock::waiting() {
  std::lock_guard g(lock_);
  return waits_.size();
}

std::vector<std::chrono::nanoseconds> FakeClock::waits_asked() {
  std::lock_guard g(lock_);
  return asked_;
}

void FakeClock::wake(bool all) {
  // With all false, a wait ending exactly at the new steady time is due; for example, one started
  // at 1h for 5s ends when advance brings the time to 1h 5s.
  auto due = [&](const Held& h) { return all || h.end <= steady_; };
  for (auto& h : waits_) {
    if (!due(h)) continue;
    *h.done = true;
    if (h.slot) h.slot->try_send(asio::error_code{}, 0);
  }
  std::erase_if(waits_, due);
  woken_.notify_all();
}

}  // namespace vl::test
