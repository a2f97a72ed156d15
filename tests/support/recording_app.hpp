// The application as the native side sees it, keeping what reaches it: the events with their payloads,
// the exit asked for, and how often the main window was minimised or shown. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

namespace vl::test {

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard g(lock_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  void exit(int code) override {
    std::lock_guard g(lock_);
    exit_code_ = code;
  }
  void minimize_main() override {
    std::lock_guard g(lock_);
    ++minimized_;
  }
  void show_main() override {
    std::lock_guard g(lock_);
    ++shown_;
  }

  // Every event so far as (name, payload), oldest first.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard g(lock_);
    return events_;
  }
  // The payloads of one event, oldest first.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard g(lock_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }
  // The last exit code asked for; -1 when none was.
  int exit_code() const {
    std::lock_guard g(lock_);
    return exit_code_;
  }
  int minimized() const {
    std::lock_guard g(lock_);
    return minimized_;
  }
  int shown() const {
    std::lock_guard g(lock_);
    return shown_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> events_;
  int exit_code_ = -1;
  int minimized_ = 0;
  int shown_ = 0;
};

}  // namespace vl::test
