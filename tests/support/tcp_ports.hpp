// Real TCP ports on 127.0.0.1 for the latency tests: one that accepts and counts, one that refuses, one
// that never answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vl::test {

// Accepts every connection and closes it at once, counting them.
class CountingListener {
 public:
  CountingListener();
  ~CountingListener();
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port of 127.0.0.1 nothing listens on (bound, then closed).
uint16_t refused_port();

// A host name that resolves to nothing without a word sent to any server: the C library refuses a label
// over 63 bytes before it builds a query, where a plain name under .invalid goes to the machine's resolver.
inline std::string unresolvable_host() { return std::string(64, 'n') + ".invalid"; }

// A listener whose queue is full and that never accepts: new connections get no answer.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace vl::test
