/*
 * Runs the vl-site tool as a child process through start_tool_server and keeps only its pid and
 * announced port; the destructor stops it the same way. Every other call is an HTTP request to the
 * same base address: feed and fault control on the underscore paths, and reads of its request log
 * and streaming counters. A control call counts as done only when the transfer itself succeeded
 * and the status was 200.
 */
#include "support/site_server.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/tool_server.hpp"

namespace vl::test {

std::expected<std::unique_ptr<SiteServer>, std::string> SiteServer::start(std::filesystem::path feed_file) {
  // An empty path picks the demo feed under the source tree.
  if (feed_file.empty()) feed_file = std::filesystem::path(VL_SOURCE_DIR) / "tools/vl-site/feed-demo.json";
  std::string exe = tool_path("vl-site");
  // Port 0 lets the tool take any free port; it announces the port on its first line, which
  // start_tool_server reads.
  std::vector<std::string> args = {exe, "--feed", feed_file.string(), "--port", "0"};
  auto started = start_tool_server(std::move(args));
  if (!started) return std::unexpected(started.error());
  // The constructor is private, so the object is made with new here rather than through
  // make_unique.
  return std::unique_ptr<SiteServer>(new SiteServer(started->pid, started->port));
}

SiteServer::~SiteServer() { stop_tool_server(pid_); }

std::string SiteServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string SiteServer::feed_url() const { return base() + "/api/feed"; }
std::string SiteServer::report_url() const { return base() + "/api/report"; }

bool SiteServer::set_feed(const std::string& body, const std::string& lang) {
  // Not a form: the library caps form bodies at 8 KiB.
  auto r = http_fetch(base() + "/_feed?lang=" + lang,
                      {.method = "POST", .body = body, .headers = {"Content-Type: application/octet-stream"}});
  // A transport failure (curl_code not 0) and a non-200 answer both give false.
  return r.curl_code == 0 && r.status == 200;
}

bool SiteServer::set_faults(const std::string& json_list) {
  auto r = http_fetch(base() + "/_faults",
                      {.method = "POST", .body = json_list, .headers = {"Content-Type: application/json"}});
  return r.curl_code == 0 && r.status == 200;
}

bool SiteServer::clear_faults() {
  // DELETE on the same path that set_faults posts to clears them.
  auto r = http_fetch(base() + "/_faults", {.method = "DELETE"});
  return r.curl_code == 0 && r.status == 200;
}

std::vector<SiteRequest> SiteServer::log() const {
  std::vector<SiteRequest> out;
  auto r = http_fetch(base() + "/_log");
  for (const auto& line : lines_of(r.body)) {
    rapidjson::Document d;
    d.Parse(line.c_str(), line.size());
    // A line that is not a JSON object is skipped, so one bad line does not drop the rest of the
    // log.
    if (d.HasParseError() || !d.IsObject()) continue;
    auto text = [&](const char* k) {
      // A missing or non-string field becomes an empty string.
      return d.HasMember(k) && d[k].IsString() ? std::string(d[k].GetString(), d[k].GetStringLength()) : std::string();
    };
    out.push_back({text("method"), text("path"), text("query"), text("body")});
  }
  return out;
}

std::vector<SiteRequest> SiteServer::requests(const std::string& path) const {
  std::vector<SiteRequest> out;
  // Fetches the whole log again on every call and keeps exact path matches; the query is held
  // apart from the path, so it does not take part in the match.
  for (auto& r : log())
    if (r.path == path) out.push_back(r);
  return out;
}

SiteServer::Streamed SiteServer::streamed() const {
  auto r = http_fetch(base() + "/_streamed");
  rapidjson::Document d;
  d.Parse(r.body.c_str(), r.body.size());
  Streamed s;
  // An unreadable answer gives zero for both counts; a missing or non-integer field likewise stays
  // 0.
  if (d.HasParseError() || !d.IsObject()) return s;
  if (d.HasMember("bytes") && d["bytes"].IsUint64()) s.bytes = d["bytes"].GetUint64();
  if (d.HasMember("ended") && d["ended"].IsUint64()) s.ended = d["ended"].GetUint64();
  return s;
}

}  // namespace vl::test
