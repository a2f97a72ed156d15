// The test patch server as a child process on a free port of 127.0.0.1, with its faults and its
// request log, plus a plain HTTP client for tests (libcurl).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vl::test {

// One fault rule of the server (the tool's faults.hpp describes each kind).
struct Fault {
  std::string path;  // request path; a final "*" makes it a prefix
  std::string kind;  // "status", "truncate", "reset", "stall", "drip"
  int status = 0;
  std::optional<std::uint64_t> bytes;
  std::uint64_t ms = 0;
  bool headers = false;
  std::uint64_t times = 0;  // only the first K matching requests; 0 = all

  static Fault http_status(std::string path, int status, std::uint64_t times = 0);
  static Fault truncate(std::string path, std::uint64_t bytes, std::uint64_t times = 0);
  static Fault reset_before(std::string path, std::uint64_t times = 0);
  static Fault reset_after(std::string path, std::uint64_t bytes, std::uint64_t times = 0);
  static Fault stall(std::string path, std::uint64_t ms, bool after_headers, std::uint64_t times = 0);
  static Fault drip(std::string path, std::uint64_t bytes, std::uint64_t ms, std::uint64_t times = 0);
};

std::string faults_json(const std::vector<Fault>& faults);

struct RequestCount {
  std::string method;
  std::string path;
  std::uint64_t count = 0;
};

// Stops the server (SIGTERM, then waits) when destroyed.
class PatchServer {
 public:
  static std::expected<std::unique_ptr<PatchServer>, std::string> start(const std::filesystem::path& root,
                                                                        const std::vector<Fault>& faults = {});
  ~PatchServer();
  PatchServer(const PatchServer&) = delete;
  PatchServer& operator=(const PatchServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT/", as a patchUrl

  bool set_faults(const std::vector<Fault>& faults);
  bool clear_faults();
  std::vector<RequestCount> log() const;
  // GET requests of one path (without query) seen since the start or the last clear_log.
  std::uint64_t count(const std::string& path, const std::string& method = "GET") const;
  bool clear_log();

 private:
  PatchServer(int pid, int port) : pid_(pid), port_(port) {}
  int pid_;
  int port_;
};

struct HttpOptions {
  std::string method = "GET";
  std::string body;
  std::chrono::milliseconds timeout{10000};
  std::vector<std::string> headers;  // "Name: value"
  bool decode = false;               // announce and decode gzip/brotli
};

struct HttpResult {
  int curl_code = 0;                           // 0 when the transfer completed
  std::string error;                           // the client's text when it did not
  long status = 0;                             // 0 when no answer head arrived
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // what arrived, also after a failure
};

HttpResult http_fetch(const std::string& url, const HttpOptions& options = {});

}  // namespace vl::test
