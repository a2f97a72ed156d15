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

namespace vl::test {

std::expected<std::unique_ptr<SiteServer>, std::string> SiteServer::start(std::filesystem::path feed_file) {
  if (feed_file.empty()) feed_file = std::filesystem::path(VL_SOURCE_DIR) / "tools/vl-site/feed-demo.json";
  std::string exe = tool_path("vl-site");
  std::vector<std::string> args = {exe, "--feed", feed_file.string(), "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(out[1], 1);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c[256];
    ssize_t n = read(out[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  close(out[0]);
  constexpr std::string_view prefix = "listening 127.0.0.1:";
  int port = line.starts_with(prefix) ? std::atoi(line.c_str() + prefix.size()) : 0;
  if (port <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::unexpected("vl-site did not start (first line: \"" + line + "\")");
  }
  return std::unique_ptr<SiteServer>(new SiteServer(pid, port));
}

SiteServer::~SiteServer() {
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

std::string SiteServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string SiteServer::feed_url() const { return base() + "/api/feed"; }
std::string SiteServer::report_url() const { return base() + "/api/report"; }

bool SiteServer::set_feed(const std::string& body, const std::string& lang) {
  // Not a form: the library caps form bodies at 8 KiB.
  auto r = http_fetch(base() + "/_feed?lang=" + lang,
                      {.method = "POST", .body = body, .headers = {"Content-Type: application/octet-stream"}});
  return r.curl_code == 0 && r.status == 200;
}

bool SiteServer::set_faults(const std::string& json_list) {
  auto r = http_fetch(base() + "/_faults", {.method = "POST", .body = json_list});
  return r.curl_code == 0 && r.status == 200;
}

bool SiteServer::clear_faults() {
  auto r = http_fetch(base() + "/_faults", {.method = "DELETE"});
  return r.curl_code == 0 && r.status == 200;
}

std::vector<SiteRequest> SiteServer::log() const {
  std::vector<SiteRequest> out;
  auto r = http_fetch(base() + "/_log");
  for (const auto& line : lines_of(r.body)) {
    rapidjson::Document d;
    d.Parse(line.c_str(), line.size());
    if (d.HasParseError() || !d.IsObject()) continue;
    auto text = [&](const char* k) {
      return d.HasMember(k) && d[k].IsString() ? std::string(d[k].GetString(), d[k].GetStringLength()) : std::string();
    };
    out.push_back({text("method"), text("path"), text("query"), text("body")});
  }
  return out;
}

std::vector<SiteRequest> SiteServer::requests(const std::string& path) const {
  std::vector<SiteRequest> out;
  for (auto& r : log())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace vl::test
