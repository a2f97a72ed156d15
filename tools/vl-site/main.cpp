// vl-site: a stand-in for the game's web service on 127.0.0.1, for tests and the demo. It serves the
// launcher's feed per language and takes its reports.
//
//   vl-site --feed FILE [--port N] [--log FILE]
//
// FILE is a JSON object with one feed document per language ("pt-BR", "en", "es"); a language it lacks
// gets the "pt-BR" one. Prints "listening 127.0.0.1:PORT" as its first line; ends on SIGTERM or SIGINT.
//
//   GET  any path        the feed for ?lang= (the configured feed address may have any path)
//   POST …/ping|lag|crash|falha   a report: answered {"relato":N} (N counts from 1 over all reports);
//                        a crash whose "hash" was seen before gets {"relato":N,"repetido":true}
// Every feed request and report is kept as one JSON line {"method","path","query","body","answer"} (body as
// text; answer: the report's answer as text, null for a feed request or a report a fault answered), in --log
// FILE when given and at GET /_log. A report is logged once it is answered. Control endpoints (never logged):
//   POST /_feed?lang=L  the exact body to answer for L's feed from now on (L "*": every language)
//   DELETE /_feed       back to the feed file
//   POST /_faults       [{"path":"/r/lag","kind":"status","status":503,"body":"…","times":1},
//                        {"path":"*","kind":"stall","ms":5000},{"path":"/r/crash","kind":"drop"},
//                        {"path":"/r/crash","kind":"hold"},{"path":"/r/lag","kind":"endless","status":200},
//                        {"path":"/r/lag","kind":"short","status":200,"body":"{\"relato\":5}"},
//                        {"path":"/r/lag","kind":"redirect","status":307,"to":"http://…"}]
//                       "hold" keeps the request waiting until the fault list is next replaced or cleared,
//                       so a test decides when the answer goes out; "endless" answers the status with a body
//                       that goes on until the client hangs up (or "bytes", when given, have gone out);
//                       "short" promises 1,000 bytes more than its body holds and hangs up after the body;
//                       "redirect" answers the status with Location "to"
//                       "path" matches the request path exactly, or as a prefix when it ends in "*";
//                       "times" 0 or absent: every matching request. Replaces the current list.
//   DELETE /_faults     no faults
//   GET /_log, DELETE /_log
//   GET /_streamed      {"bytes":N,"ended":K}: body bytes the "endless" answers sent, and how many ended
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "connection.hpp"
#include "loopback.hpp"
#include "long_options.hpp"
#include "util/whole_file.hpp"

namespace {

std::atomic<bool> g_stopping{false};
std::atomic<std::uint64_t> g_streamed_bytes{0};
std::atomic<std::uint64_t> g_streamed_ended{0};
std::mutex g_pause_lock;
std::condition_variable g_pause_cv;
// Counts replacements of the fault list; a held request waits for the next one.
std::uint64_t g_fault_generation = 0;

void pause_for(std::uint64_t ms) {
  std::unique_lock lock(g_pause_lock);
  g_pause_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stopping.load(); });
}

std::uint64_t fault_generation() {
  std::lock_guard lock(g_pause_lock);
  return g_fault_generation;
}

void hold_until_faults_change(std::uint64_t seen) {
  std::unique_lock lock(g_pause_lock);
  g_pause_cv.wait(lock, [seen] { return g_stopping.load() || g_fault_generation != seen; });
}

void faults_changed() {
  {
    std::lock_guard lock(g_pause_lock);
    ++g_fault_generation;
  }
  g_pause_cv.notify_all();
}

struct Fault {
  std::string path;
  std::string kind;  // "status", "stall", "drop", "hold", "endless", "short", "redirect"
  int status = 500;
  std::optional<std::string> body;
  std::string to;
  std::uint64_t bytes = 0;
  std::uint64_t ms = 0;
  std::uint64_t times = 0;
  std::uint64_t used = 0;

  bool matches(const std::string& p) const {
    if (!path.empty() && path.back() == '*') return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return p == path;
  }
};

std::string quote(std::string_view s) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  return {b.GetString(), b.GetSize()};
}

class Site {
 public:
  Site(rapidjson::Document feeds, std::string log_file) : feeds_(std::move(feeds)), log_file_(std::move(log_file)) {}

  std::string feed_body(const std::string& lang) {
    std::lock_guard g(lock_);
    if (auto it = overrides_.find(lang); it != overrides_.end()) return it->second;
    if (auto it = overrides_.find("*"); it != overrides_.end()) return it->second;
    const char* key = feeds_.HasMember(lang.c_str()) ? lang.c_str() : "pt-BR";
    if (!feeds_.HasMember(key)) return "{}";
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    feeds_[key].Accept(w);
    return {b.GetString(), b.GetSize()};
  }
  void set_feed(const std::string& lang, std::string body) {
    std::lock_guard g(lock_);
    overrides_[lang] = std::move(body);
  }
  void clear_feed() {
    std::lock_guard g(lock_);
    overrides_.clear();
  }

  // The first fault matching the path that still has uses left, counted as used.
  std::optional<Fault> take_fault(const std::string& path) {
    std::lock_guard g(lock_);
    for (auto& f : faults_) {
      if (!f.matches(path) || (f.times != 0 && f.used >= f.times)) continue;
      ++f.used;
      return f;
    }
    return std::nullopt;
  }
  void set_faults(std::vector<Fault> f) {
    {
      std::lock_guard g(lock_);
      faults_ = std::move(f);
    }
    faults_changed();
  }

  void record(const httplib::Request& req, const std::optional<std::string>& answer = std::nullopt) {
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    std::string line =
        fmt::format("{{\"method\":{},\"path\":{},\"query\":{},\"body\":{},\"answer\":{}}}", quote(req.method),
                    quote(req.path), quote(query), quote(req.body), answer ? quote(*answer) : std::string("null"));
    std::lock_guard g(lock_);
    log_ += line + "\n";
    if (!log_file_.empty()) {
      std::ofstream out(log_file_, std::ios::app | std::ios::binary);
      out << line << "\n";
    }
  }
  std::string log() {
    std::lock_guard g(lock_);
    return log_;
  }
  void clear_log() {
    std::lock_guard g(lock_);
    log_.clear();
  }

  // The answer to a report: a number, and "repetido" for a crash hash seen before.
  std::string report_answer(const std::string& kind, const std::string& body) {
    std::lock_guard g(lock_);
    const long long n = ++reports_;
    if (kind == "crash") {
      rapidjson::Document d;
      d.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
      if (!d.HasParseError() && d.IsObject() && d.HasMember("hash") && d["hash"].IsString()) {
        if (!hashes_.insert(d["hash"].GetString()).second) return fmt::format("{{\"relato\":{},\"repetido\":true}}", n);
      }
    }
    return fmt::format("{{\"relato\":{}}}", n);
  }

 private:
  std::mutex lock_;
  rapidjson::Document feeds_;
  std::map<std::string, std::string> overrides_;
  std::vector<Fault> faults_;
  std::string log_;
  std::string log_file_;
  long long reports_ = 0;
  std::set<std::string> hashes_;
};

std::optional<std::vector<Fault>> parse_faults(const std::string& text, std::string& why) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (d.HasParseError() || !d.IsArray()) {
    why = "a fault list is a JSON array";
    return std::nullopt;
  }
  std::vector<Fault> out;
  for (const auto& e : d.GetArray()) {
    if (!e.IsObject() || !e.HasMember("path") || !e["path"].IsString() || !e.HasMember("kind") ||
        !e["kind"].IsString()) {
      why = "each fault needs a text \"path\" and \"kind\"";
      return std::nullopt;
    }
    Fault f;
    f.path = e["path"].GetString();
    f.kind = e["kind"].GetString();
    if (f.kind != "status" && f.kind != "stall" && f.kind != "drop" && f.kind != "hold" && f.kind != "endless" &&
        f.kind != "short" && f.kind != "redirect") {
      why = "unknown fault kind " + f.kind;
      return std::nullopt;
    }
    if (e.HasMember("status") && e["status"].IsInt()) f.status = e["status"].GetInt();
    if (e.HasMember("body") && e["body"].IsString()) f.body = e["body"].GetString();
    if (e.HasMember("ms") && e["ms"].IsUint64()) f.ms = e["ms"].GetUint64();
    if (e.HasMember("times") && e["times"].IsUint64()) f.times = e["times"].GetUint64();
    if (e.HasMember("bytes") && e["bytes"].IsUint64()) f.bytes = e["bytes"].GetUint64();
    if (e.HasMember("to") && e["to"].IsString()) f.to = e["to"].GetString();
    out.push_back(std::move(f));
  }
  return out;
}

// Applies a fault; true when it has answered (or dropped) the request.
bool apply_fault(Site& site, const httplib::Request& req, httplib::Response& res) {
  const std::uint64_t generation = fault_generation();
  auto f = site.take_fault(req.path);
  if (!f) return false;
  if (f->kind == "hold") {
    hold_until_faults_change(generation);
    return false;
  }
  if (f->kind == "stall") {
    pause_for(f->ms);
    return false;
  }
  if (f->kind == "drop") {
    vlsrv::reset_connection(vlsrv::find_connection(req.local_port, req.remote_port));
    res.status = 500;
    return true;
  }
  res.status = f->status;
  if (f->kind == "endless") {
    const std::uint64_t cap = f->bytes;
    res.set_chunked_content_provider("application/json", [cap](size_t offset, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, ' ');
      const size_t n = cap ? static_cast<size_t>(std::min<std::uint64_t>(piece.size(), cap - offset)) : piece.size();
      if (n == 0 || g_stopping || !sink.write(piece.data(), n)) {
        if (n == 0) sink.done();
        g_streamed_ended++;
        return n == 0;
      }
      g_streamed_bytes += n;
      return true;
    });
    return true;
  }
  if (f->kind == "short") {
    auto body = std::make_shared<std::string>(f->body.value_or("{}"));
    res.set_content_provider(body->size() + 1000, "application/json",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < body->size())
                                 return sink.write(body->data() + offset, body->size() - offset);
                               return false;  // hangs up short of the promised length
                             });
    return true;
  }
  if (f->kind == "redirect") {
    res.set_redirect(f->to, f->status);
    return true;
  }
  res.set_content(f->body.value_or(fmt::format("{{\"message\":\"status {}\"}}", f->status)), "application/json");
  return true;
}

std::string report_kind(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last == "ping" || last == "lag" || last == "crash" || last == "falha") return last;
  return {};
}

int usage(std::string_view why) {
  fmt::print(stderr, "vl-site: {}\nusage: vl-site --feed FILE [--port N] [--log FILE]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string feed_file, log_file;
  int port = 0;
  enum { kFeed = 256, kLog, kPort };
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                    {"feed", required_argument, nullptr, kFeed},
                                    {"log", required_argument, nullptr, kLog},
                                    {"port", required_argument, nullptr, kPort},
                                    {nullptr, 0, nullptr, 0}};
  vltools::LongOptions cmdline(argc, argv, "h", longopts);
  for (int c; (c = cmdline.next()) != -1;) {
    switch (c) {
      case 'h': fmt::print("usage: vl-site --feed FILE [--port N] [--log FILE]\n"); return 0;
      case ':': return usage(fmt::format("{} needs a value", cmdline.given()));
      case '?': return usage(fmt::format("unknown option {}", cmdline.name()));
      case kFeed: feed_file = cmdline.value(); break;
      case kLog: log_file = cmdline.value(); break;
      case kPort: {
        const std::string_view v = cmdline.value();
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
        if (ec != std::errc() || p != v.data() + v.size() || port < 0 || port > 65535) return usage("bad --port");
        break;
      }
    }
  }
  if (cmdline.index() < argc) return usage(fmt::format("unknown option {}", argv[cmdline.index()]));
  if (feed_file.empty()) return usage("--feed is required");
  auto text = vl::read_whole_file(feed_file);
  if (!text) return usage(text.error());
  rapidjson::Document feeds;
  feeds.Parse<rapidjson::kParseIterativeFlag>(text->c_str());
  if (feeds.HasParseError() || !feeds.IsObject()) return usage(fmt::format("{} is not a JSON object", feed_file));

  const sigset_t stop_signals = vlsrv::block_stop_signals();

  Site site(std::move(feeds), log_file);
  httplib::Server svr;
  svr.new_task_queue = [] { return new vlsrv::GrowingPool(16); };
  svr.set_payload_max_length(64u << 20);  // crash reports carry dumps of a few MiB
  svr.Post("/_feed", [&](const httplib::Request& req, httplib::Response& res) {
    site.set_feed(req.has_param("lang") ? req.get_param_value("lang") : "*", req.body);
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Delete("/_feed", [&](const httplib::Request&, httplib::Response& res) {
    site.clear_feed();
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Post("/_faults", [&](const httplib::Request& req, httplib::Response& res) {
    std::string why;
    auto list = parse_faults(req.body, why);
    if (!list) {
      res.status = 400;
      res.set_content(why + "\n", "text/plain");
      return;
    }
    site.set_faults(std::move(*list));
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Delete("/_faults", [&](const httplib::Request&, httplib::Response& res) {
    site.set_faults({});
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Get("/_streamed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format("{{\"bytes\":{},\"ended\":{}}}", g_streamed_bytes.load(), g_streamed_ended.load()),
                    "application/json");
  });
  svr.Get("/_log", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(site.log(), "application/x-ndjson");
  });
  svr.Delete("/_log", [&](const httplib::Request&, httplib::Response& res) {
    site.clear_log();
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    site.record(req);
    if (apply_fault(site, req, res)) return;
    std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "pt-BR";
    res.set_content(site.feed_body(lang), "application/json");
  });
  svr.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::string kind = report_kind(req.path);
    if (kind.empty()) {
      res.status = 404;
      res.set_content("{\"message\":\"no such report\"}", "application/json");
      return;
    }
    if (apply_fault(site, req, res)) {
      site.record(req);
      return;
    }
    std::string answer = kind == "ping" ? std::string("{\"ok\":true}") : site.report_answer(kind, req.body);
    site.record(req, answer);
    res.set_content(answer, "application/json");
  });

  return vlsrv::serve_on_loopback(svr, port, "vl-site", stop_signals, [] {
    g_stopping = true;
    g_pause_cv.notify_all();
  });
}
