// The launcher's one source of time: the steady time every rule of waiting and spacing reads, the wall time
// reports carry, and the waits themselves. Handed down from the application state, so tests run the same code
// on a clock of their own. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/runtime.hpp"

namespace vl {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual SteadyTime steady_now() = 0;
  virtual WallTime wall_now() = 0;
  // Waits on the runtime without holding a thread.
  virtual Task<void> sleep(std::chrono::nanoseconds d) = 0;
  // Blocks the calling thread (the monitor thread, jobs of the blocking pool).
  virtual void block(std::chrono::nanoseconds d) = 0;
  // Blocks the calling thread, which holds `held` (a lock of `cv`'s), for `d` or until `cv` is notified with
  // `woken` true, whichever comes first; `held` is released while it waits. The clocks that stand for the
  // real one wake at once; the others wait `d` out with `block`.
  virtual void block_or_wake(std::chrono::nanoseconds d, std::condition_variable& cv,
                             std::unique_lock<std::mutex>& held, const std::function<bool()>& woken);

  // Whole seconds since 1970 of the wall time, 0 before 1970.
  uint64_t unix_seconds();
};

// The operating system's clocks and the runtime's timers.
std::shared_ptr<Clock> system_clock();

// The system's wall time, with a steady time that runs 1/`scale` times as fast as the real one and waits
// `scale` times as long (0 < scale <= 1): for drivers that run the whole launcher in end-to-end tests.
std::shared_ptr<Clock> scaled_clock(double scale);

}  // namespace vl
