// Progress of check and update: workers bump shared atomic counters, one reporter task per phase samples
// them every 200 ms and pushes the "progress" event with a smoothed speed and a remaining-time estimate.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "util/json.hpp"

namespace vl {

// The payload of "progress", members in the event's order.
struct ProgressEvent {
  std::string phase;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
  double speed = 0.0;           // written as null when not finite
  std::optional<uint64_t> eta;  // seconds; null when no estimate is given
  bool operator==(const ProgressEvent&) const = default;
};

// Shared by the workers of one phase and its reporter; thread-safe (every field atomic). A phase always
// gets fresh counters.
struct ProgressCounters {
  std::atomic<uint64_t> bytes_done{0};  // may be taken back after a failed attempt (wraps, read as signed)
  std::atomic<uint64_t> files_done{0};
  std::atomic<int64_t> extra_total{0};  // added to the reporter's base total; may be negative

  void add_bytes(uint64_t n) { bytes_done.fetch_add(n, std::memory_order_relaxed); }
  void take_back_bytes(uint64_t n) { bytes_done.fetch_sub(n, std::memory_order_relaxed); }
  void add_files(uint64_t n) { files_done.fetch_add(n, std::memory_order_relaxed); }
  void add_extra_total(int64_t n) { extra_total.fetch_add(n, std::memory_order_relaxed); }
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Emits "progress" with the event's JSON. Emission failures and a missing handle are ignored: progress is
// advisory.
void write_progress(const std::shared_ptr<AppHandle>& app, const ProgressEvent& ev);

// The compact JSON of an event, exactly its seven members.
std::string progress_json(const ProgressEvent& ev);

// One reporter's arithmetic, apart from its timer so it can be driven with chosen instants.
// Not thread-safe: owned by its reporter.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressMeter(std::string phase, uint64_t base_total, uint64_t files_total, Clock::time_point start);

  // One tick at `now` over the counters' current values.
  ProgressEvent tick(const ProgressCounters& c, Clock::time_point now);

  double speed() const { return speed_; }

 private:
  std::string phase_;
  uint64_t base_total_;
  uint64_t files_total_;
  uint64_t last_bytes_ = 0;
  Clock::time_point last_time_;
  double speed_ = 0.0;
};

// The handle of a running reporter; the owner sets the stop flag and then awaits join() once. join() wakes
// the reporter at once, so the phase ends with its final event instead of on the next whole tick.
class ProgressReporter {
 public:
  struct Shared;
  explicit ProgressReporter(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  // Ends once the reporter has emitted its last event.
  Task<void> join();

 private:
  std::shared_ptr<Shared> s_;
};

inline constexpr std::chrono::milliseconds kProgressTick{200};

// The reporter task: emits one event per tick and ends on the first tick after the stop flag is set. A
// wake-up through `wake` (sent by join()) ends the current tick early; without one every tick is whole.
Task<void> progress_reporter(std::shared_ptr<AppHandle> app, std::string phase, uint64_t base_total,
                             uint64_t files_total, std::shared_ptr<ProgressCounters> counters, StopFlag stop,
                             std::shared_ptr<ProgressReporter::Shared> wake = nullptr,
                             std::chrono::milliseconds tick = kProgressTick);

// Starts progress_reporter on the runtime's workers.
ProgressReporter spawn_progress_reporter(std::shared_ptr<AppHandle> app, std::string phase, uint64_t base_total,
                                         uint64_t files_total, std::shared_ptr<ProgressCounters> counters,
                                         StopFlag stop, std::chrono::milliseconds tick = kProgressTick);

}  // namespace vl

namespace vl::json {
// Speed: null when not finite (and null reads back as NaN). Finite values keep the writer's own digits, as
// the event has always carried them, rather than the shortest text of the plain double codec.
//
// The record writer costs about 0.4 µs an event against 0.25 µs for the same members written by hand
// (bench/progress_bench.cpp); at five events a second a phase that is nothing, so no hand writer is kept.
struct SpeedCodec {
  static Result<double> read(Parser& p);
  template <class W>
  static void write(W& w, double v) {
    if (std::isfinite(v))
      w.Double(v);
    else
      w.Null();
  }
};

template <>
struct Record<ProgressEvent> {
  static constexpr std::string_view name = "ProgressEvent";
  static constexpr auto fields = std::make_tuple(
      req("phase", &ProgressEvent::phase), req("done", &ProgressEvent::done), req("total", &ProgressEvent::total),
      req("filesDone", &ProgressEvent::filesDone), req("filesTotal", &ProgressEvent::filesTotal),
      req_as<SpeedCodec>("speed", &ProgressEvent::speed), req("eta", &ProgressEvent::eta));
};
}  // namespace vl::json
