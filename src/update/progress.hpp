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
// Speed is null when not finite, so the record writes itself; reading follows the record rules.
template <>
struct Codec<ProgressEvent> {
  static Result<ProgressEvent> read(Parser& p);
  template <class W>
  static void write(W& w, const ProgressEvent& e) {
    w.StartObject();
    w.Key("phase");
    w.String(e.phase.data(), static_cast<rapidjson::SizeType>(e.phase.size()));
    w.Key("done");
    w.Uint64(e.done);
    w.Key("total");
    w.Uint64(e.total);
    w.Key("filesDone");
    w.Uint64(e.filesDone);
    w.Key("filesTotal");
    w.Uint64(e.filesTotal);
    w.Key("speed");
    if (std::isfinite(e.speed))
      w.Double(e.speed);
    else
      w.Null();
    w.Key("eta");
    if (e.eta)
      w.Uint64(*e.eta);
    else
      w.Null();
    w.EndObject();
  }
};
}  // namespace vl::json
