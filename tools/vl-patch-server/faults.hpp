// Faults the test patch server injects, chosen per request path.
//
// A fault list is a JSON array of objects:
//   {"path": "/objects/ab/ab12…", "kind": "status", "status": 503, "times": 2}
//   {"path": "/objects/*",        "kind": "truncate", "bytes": 100}
//   {"path": "/manifest.vl",      "kind": "reset"}                  reset before any answer
//   {"path": "/manifest.vl",      "kind": "reset", "bytes": 10}     answer head, 10 body bytes, reset
//   {"path": "/objects/blocos/*", "kind": "stall", "ms": 2000, "headers": true}
//   {"path": "/manifest.vl",      "kind": "drip", "bytes": 64, "ms": 50}
// "path" is the request path without its query; a final "*" makes it a prefix. "times" limits the
// fault to the first K matching requests (absent or 0: every request). The first rule that matches
// and has turns left decides. Faults apply to GET only.
//   status:   answer that status with a short text body.
//   truncate: announce the full Content-Length, send "bytes" body bytes, close the connection.
//   reset:    without "bytes", reset the connection (SO_LINGER 0) before answering; with "bytes",
//             send the answer head and that many body bytes, then reset.
//   stall:    wait "ms" before answering ("headers" false) or after the answer head ("headers"
//             true), then answer normally.
//   drip:     send the body "bytes" at a time, waiting "ms" before each piece after the first.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vlsrv {

enum class FaultKind { status, truncate, reset, stall, drip };

struct Fault {
  std::string path;
  FaultKind kind = FaultKind::status;
  int status = 0;
  std::optional<std::uint64_t> bytes;
  std::uint64_t ms = 0;
  bool headers = false;
  std::uint64_t times = 0;  // 0: unlimited
};

std::expected<std::vector<Fault>, std::string> parse_faults(std::string_view json);

// Thread-safe: every request consults it.
class FaultTable {
 public:
  void replace(std::vector<Fault> faults);
  // The fault for one request, using up one of its turns.
  std::optional<Fault> take(const std::string& path);
  // The current rules with the turns they have left, as JSON.
  std::string describe() const;

 private:
  struct Rule {
    Fault fault;
    std::uint64_t used = 0;
  };
  mutable std::mutex lock_;
  std::vector<Rule> rules_;
};

}  // namespace vlsrv
