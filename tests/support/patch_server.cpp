/*
 * Drives the vl-patch-server tool from tests and fetches over HTTP with libcurl. faults_json turns
 * Fault values into a JSON array. That array reaches the server either as a temporary file at
 * start or as a POST to its _faults path later. The request log is read back from _log as
 * per-method, per-path counts. http_fetch is the one client all of these use.
 */
#include "support/patch_server.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/publish.hpp"
#include "support/tool_server.hpp"

namespace vl::test {

// Each constructor sets kind and only the fields that kind uses; faults_json writes only those.
Fault Fault::http_status(std::string path, int status, std::uint64_t times) {
  return {.path = std::move(path), .kind = "status", .status = status, .times = times};
}
Fault Fault::truncate(std::string path, std::uint64_t bytes, std::uint64_t times) {
  return {.path = std::move(path), .kind = "truncate", .bytes = bytes, .times = times};
}
Fault Fault::reset_before(std::string path, std::uint64_t times) {
  return {.path = std::move(path), .kind = "reset", .times = times};
}
// reset_before and reset_after share the kind "reset"; only whether bytes is set tells them apart.
Fault Fault::reset_after(std::string path, std::uint64_t bytes, std::uint64_t times) {
  return {.path = std::move(path), .kind = "reset", .bytes = bytes, .times = times};
}
Fault Fault::stall(std::string path, std::uint64_t ms, bool after_headers, std::uint64_t times) {
  return {.path = std::move(path), .kind = "stall", .ms = ms, .headers = after_headers, .times = times};
}
Fault Fault::drip(std::string path, std::uint64_t bytes, std::uint64_t ms, std::uint64_t times) {
  return {.path = std::move(path), .kind = "drip", .bytes = bytes, .ms = ms, .times = times};
}

std::string faults_json(const std::vector<Fault>& faults) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartArray();
  for (const auto& f : faults) {
    w.StartObject();
    w.Key("path");
    w.String(f.path.c_str());
    w.Key("kind");
    w.String(f.kind.c_str());
    if (f.kind == "status") {
      w.Key("status");
      w.Int(f.status);
    }
    // bytes is written whenever it holds a value, even 0, so reset_after(path, 0) still differs
    // from reset_before(path).
    if (f.bytes) {
      w.Key("bytes");
      w.Uint64(*f.bytes);
    }
    if (f.kind == "stall" || f.kind == "drip") {
      w.Key("ms");
      w.Uint64(f.ms);
    }
    if (f.kind == "stall") {
      w.Key("headers");
      w.Bool(f.headers);
    }
    // Example: stall("a", 500, true, 0) yields
    // {"path":"a","kind":"stall","ms":500,"headers":true}, with no bytes or times key.
    if (f.times) {
      w.Key("times");
      w.Uint64(f.times);
    }
    w.EndObject();
  }
  w.EndArray();
  return buf.GetString();
}

std::expected<std::unique_ptr<PatchServer>, std::string> PatchServer::start(const std::filesystem::path& root,
                                                                            const std::vector<Fault>& faults) {
  std::string exe = tool_path("vl-patch-server");
  // The port reported by start_tool_server is kept, not the 0 passed here.
  std::vector<std::string> args = {exe, "--root", root.string(), "--port", "0"};
  std::filesystem::path faults_file;
  if (!faults.empty()) {
    // The process id plus a counter shared by all calls keep fault file names apart, both across
    // test processes and across servers started in one process.
    static std::atomic<unsigned> counter{0};
    faults_file = std::filesystem::temp_directory_path() /
                  ("vl-faults-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".json");
    if (!write_file(faults_file, faults_json(faults))) return std::unexpected("cannot write the fault file");
    args.insert(args.end(), {"--faults", faults_file.string()});
  }
  auto started = start_tool_server(std::move(args));
  // The fault file is removed as soon as start_tool_server returns, on success and failure alike.
  if (!faults_file.empty()) std::filesystem::remove(faults_file);
  if (!started) return std::unexpected(started.error());
  return std::unique_ptr<PatchServer>(new PatchServer(started->pid, started->port));
}

PatchServer::~PatchServer() { stop_tool_server(pid_); }

std::string PatchServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

bool PatchServer::set_faults(const std::vector<Fault>& faults) {
  // Success needs both a finished transfer and status 200.
  auto r = http_fetch(url() + "_faults", {.method = "POST", .body = faults_json(faults)});
  return r.curl_code == 0 && r.status == 200;
}

bool PatchServer::clear_faults() {
  auto r = http_fetch(url() + "_faults", {.method = "DELETE"});
  return r.curl_code == 0 && r.status == 200;
}

std::vector<RequestCount> PatchServer::log() const {
  std::vector<RequestCount> out;
  auto r = http_fetch(url() + "_log");
  rapidjson::Document doc;
  doc.Parse(r.body.c_str());
  // An unreachable server or a body of the wrong shape yields an empty list, so count then returns
  // 0.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("requests") || !doc["requests"].IsArray()) return out;
  for (const auto& e : doc["requests"].GetArray())
    out.push_back({e["method"].GetString(), e["path"].GetString(), e["count"].GetUint64()});
  return out;
}

std::uint64_t PatchServer::count(const std::string& path, const std::string& method) const {
  for (const auto& e : log())
    if (e.path == path && e.method == method) return e.count;
  return 0;
}

bool PatchServer::clear_log() {
  auto r = http_fetch(url() + "_log", {.method = "DELETE"});
  return r.curl_code == 0 && r.status == 200;
}

namespace {

// Returning the full chunk size tells curl that every byte was taken; any other value would abort
// the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<HttpResult*>(user)->body.append(data, size * n);
  return size * n;
}

// Lines without a colon, such as the status line, are skipped. For example, "Content-Length:
// 42\r\n" is stored as headers["content-length"] = "42", and a repeated header keeps its last
// value.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  std::string_view line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    static_cast<HttpResult*>(user)->headers[name] = std::string(value);
  }
  return size * n;
}

}  // namespace

HttpResult http_fetch(const std::string& url, const HttpOptions& o) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.curl_code = -1;
    result.error = "curl_easy_init failed";
    return result;
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& h : o.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // NOSIGNAL stops curl from using signals for its time-outs, which matters when it runs outside
  // the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // An empty Accept-Encoding asks curl to offer every encoding it supports and to decode the body.
  if (o.decode) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // GET is curl's default, so only other methods set options; DELETE goes through CUSTOMREQUEST.
  if (o.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (o.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  } else if (o.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.curl_code = static_cast<int>(rc);
  // The error buffer's text is used first; curl_easy_strerror is used only when curl left the
  // buffer empty.
  if (rc != CURLE_OK) result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace vl::test
