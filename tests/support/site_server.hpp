// The stand-in web service (tools/vl-site) as a child process on a free port of 127.0.0.1: its feed, its
// faults and the log of the requests it took.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vl::test {

struct SiteRequest {
  std::string method, path, query, body;
};

// Stops the service (SIGTERM, then waits) when destroyed.
class SiteServer {
 public:
  // `feed_file` defaults to the demo feed of the tool.
  static std::expected<std::unique_ptr<SiteServer>, std::string> start(std::filesystem::path feed_file = {});
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  int port() const { return port_; }
  std::string base() const;        // "http://127.0.0.1:PORT"
  std::string feed_url() const;    // base + "/api/feed"
  std::string report_url() const;  // base + "/api/report"

  bool set_feed(const std::string& body, const std::string& lang = "*");
  bool set_faults(const std::string& json_list);
  bool clear_faults();
  std::vector<SiteRequest> log() const;
  // The requests of one path (e.g. "/api/report/lag").
  std::vector<SiteRequest> requests(const std::string& path) const;
  // What the "endless" answers sent so far: body bytes, and how many of them ended.
  struct Streamed {
    uint64_t bytes = 0, ended = 0;
  };
  Streamed streamed() const;

 private:
  SiteServer(int pid, int port) : pid_(pid), port_(port) {}
  int pid_;
  int port_;
};

}  // namespace vl::test
