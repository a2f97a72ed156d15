// The "progress" event's writer, in one process: the record writer the launcher uses against a writer
// spelled out by hand for the same seven members (the form the event had before it became a record),
// over the same events, in alternating batches (A B A B …). Prints the medians of CPU nanoseconds an
// event for each side, their spread and the ratio, and checks that both write the same bytes.
//   progress_bench [PAIRS] [EVENTS_PER_BATCH]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "update/progress.hpp"

namespace {

using vl::ProgressEvent;

// The hand-written form: every member named and written in turn.
std::string hand_json(const ProgressEvent& e) {
  vl::json::BigTextOut out;
  out.text.reserve(256);
  rapidjson::Writer<vl::json::BigTextOut> w(out);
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
  return std::string(out.text.data(), out.text.size());
}

std::vector<ProgressEvent> sample_events() {
  std::vector<ProgressEvent> v;
  double speed = 0;
  for (uint64_t i = 0; i < 1000; ++i) {
    speed = 0.15 * (1'000'000.0 + 7'919.0 * static_cast<double>(i % 97)) + 0.85 * speed;
    v.push_back(ProgressEvent{i % 3 ? "download" : "scan", i * 131'071, 4'000'000'000, i, 100'000, speed,
                              i % 5 ? std::optional<uint64_t>(i * 3) : std::nullopt});
  }
  v.push_back(ProgressEvent{"finish", 1, 1, 0, 0, std::nan(""), std::nullopt});
  return v;
}

template <class F>
double ns_per_event(const std::vector<ProgressEvent>& events, size_t count, F write, size_t& sink) {
  const std::clock_t t0 = std::clock();
  for (size_t i = 0; i < count; ++i) sink += write(events[i % events.size()]).size();
  const std::clock_t t1 = std::clock();
  return static_cast<double>(t1 - t0) * 1e9 / CLOCKS_PER_SEC / static_cast<double>(count);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200'000;
  if (pairs < 5 || count == 0) {
    std::fprintf(stderr, "usage: progress_bench [PAIRS>=5] [EVENTS_PER_BATCH]\n");
    return 2;
  }
  const auto events = sample_events();
  for (const auto& e : events)
    if (vl::progress_json(e) != hand_json(e)) {
      std::fprintf(stderr, "the two writers differ:\n%s\n%s\n", vl::progress_json(e).c_str(), hand_json(e).c_str());
      return 1;
    }
  const double load_start = load_average();
  size_t sink = 0;
  std::vector<double> ours, hand;
  for (int i = 0; i < pairs; ++i) {
    ours.push_back(ns_per_event(
        events, count, [](const ProgressEvent& e) { return vl::progress_json(e); }, sink));
    hand.push_back(ns_per_event(events, count, hand_json, sink));
  }
  auto lo_hi = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  const auto [ol, oh] = lo_hi(ours);
  const auto [hl, hh] = lo_hi(hand);
  std::printf("progress event, CPU ns an event, %d pairs of %zu events (bytes identical)\n", pairs, count);
  std::printf("  record writer  median %7.1f  spread %.1f–%.1f\n", median(ours), ol, oh);
  std::printf("  hand writer    median %7.1f  spread %.1f–%.1f\n", median(hand), hl, hh);
  std::printf("  ratio record ÷ hand (medians, lower is better): %.3f; load average %.2f → %.2f  (%zu)\n",
              median(ours) / median(hand), load_start, load_average(), sink % 10);
  return 0;
}
