// vl-patch-server: serves a release folder over HTTP on 127.0.0.1 for tests, with faults on request.
//
//   vl-patch-server --root DIR [--port N] [--faults FILE]
//
// Prints "listening 127.0.0.1:PORT" as its first line (port 0 picks a free port). Ends on SIGTERM
// or SIGINT. Control endpoints (never logged themselves):
//   POST /_faults   body: a fault list (see faults.hpp); replaces the current one
//   GET  /_faults   the current list, each rule with "used" (requests it has answered)
//   DELETE /_faults no faults
//   GET  /_log      {"requests":[{"method":"GET","path":"/manifest.vl","count":2},...]} in order of
//                   first appearance; paths without their query
//   DELETE /_log    forget the requests seen so far
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <fcntl.h>
#include <zlib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "connection.hpp"
#include "faults.hpp"
#include "long_options.hpp"
#include "loopback.hpp"
#include "util/whole_file.hpp"

namespace fs = std::filesystem;

namespace {

// Set only by the stop callback given to serve_on_loopback, and used as the wake condition of
// every pause, so a pause that begins after the stop returns at once instead of sleeping.
std::atomic<bool> g_stopping{false};
std::mutex g_pause_lock;
std::condition_variable g_pause_cv;

// Sleeps like a stalled peer would, but wakes at once when the server is told to stop.
// False when it was cut short.
bool pause_for(std::uint64_t ms) {
  // The predicate form of wait_for returns the predicate's value. A pause of 2000 ms that is cut
  // off by a stop at 500 ms gets true, so pause_for returns false. A pause that runs its full
  // length gets false, so pause_for returns true.
  std::unique_lock lock(g_pause_lock);
  return !g_pause_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stopping.load(); });
}

// Counts requests by method and query-less path, keeping them in order of first appearance. index_
// maps "METHOD path" to a position in entries_, and both are kept under one lock.
class RequestLog {
 public:
  void add(const std::string& method, const std::string& path) {
    std::lock_guard g(lock_);
    // For a new key, emplace stores entries_.size(), which is where the push_back on the next line
    // lands. For a key already seen, it returns the stored position. GET /a, GET /b, GET /a gives
    // [GET /a ×2, GET /b ×1].
    auto [it, fresh] = index_.emplace(method + ' ' + path, entries_.size());
    if (fresh) entries_.push_back({method, path, 0});
    ++entries_[it->second].count;
  }
  // Both containers are cleared together, so no index position is left pointing past the end of
  // entries_.
  void clear() {
    std::lock_guard g(lock_);
    entries_.clear();
    index_.clear();
  }
  std::string json() const {
    std::lock_guard g(lock_);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("requests");
    w.StartArray();
    for (const auto& e : entries_) {
      w.StartObject();
      w.Key("method");
      w.String(e.method.c_str());
      w.Key("path");
      w.String(e.path.c_str(), static_cast<rapidjson::SizeType>(e.path.size()));
      w.Key("count");
      w.Uint64(e.count);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buf.GetString();
  }

 private:
  struct Entry {
    std::string method;
    std::string path;
    std::uint64_t count;
  };
  // This is mutable so that the const json() can still take the lock.
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t> index_;
};

// Owns one descriptor, closed when the last shared_ptr to it goes. The content-provider closures
// hold such pointers, so the file can stay open after serve has returned.
struct OpenFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Maps a request path to a regular file under root. A path not starting with '/' or containing a
// ".." component gives null, and so do a missing file, an unopenable file or a non-regular file
// such as a folder. For "/a/../b" it returns null, and serve answers 404.
std::shared_ptr<OpenFile> open_served(const fs::path& root, const std::string& path) {
  if (path.empty() || path.front() != '/') return nullptr;
  fs::path rel(path.substr(1));
  for (const auto& part : rel)
    if (part == "..") return nullptr;
  auto f = std::make_shared<OpenFile>();
  f->fd = ::open((root / rel).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Returning null here releases f, whose destructor closes any descriptor that was opened.
  if (f->fd < 0 || fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  f->size = static_cast<std::uint64_t>(st.st_size);
  // Size and nanosecond mtime together identify a file version for CompressedCache. For example, 2
  // s and 5 ns gives 2000000005.
  f->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

// The buffers below are not cleared before they are filled: for a manifest of tens of MiB, clearing them took
// as long as the answer.
std::string read_whole(const OpenFile& f) {
  std::string body;
  // The string shrinks to the bytes actually read. A file that shrank from 100 to 60 bytes after
  // fstat gives a 60-byte body, and a read error ends the read early in the same way.
  body.resize_and_overwrite(f.size, [&f](char* p, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      // pread at offset got leaves the descriptor's position alone. This lets one OpenFile serve
      // several readers.
      ssize_t n = ::pread(f.fd, p + got, size - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  return body;
}

// Manifest answers compressed once per file version and encoding, at a fast setting: a 100,000-file
// manifest at the library's default brotli quality takes half a minute a request, which would measure
// the test server rather than the launcher.
class CompressedCache {
 public:
  // The file's bytes are read only when this version is not cached yet.
  std::shared_ptr<const std::string> get(const std::string& path, const OpenFile& f, const std::string& encoding) {
    // The lock is held through the compression. Simultaneous requests for the same version
    // therefore compress it once, and requests for other manifests wait meanwhile.
    std::lock_guard lock(mutex_);
    // The newline separates path from encoding, so the br and gzip forms of one manifest are
    // cached as separate entries.
    auto key = path + '\n' + encoding;
    auto it = cache_.find(key);
    // A cached entry is used only if both size and mtime still match. Otherwise the file is read
    // and compressed again, and the result replaces the entry.
    if (it != cache_.end() && it->second.size == f.size && it->second.mtime_ns == f.mtime_ns) return it->second.bytes;
    const std::string body = read_whole(f);
    // Any encoding other than "br" is compressed as gzip. The caller passes only "br" or "gzip".
    auto bytes = std::make_shared<const std::string>(encoding == "br" ? brotli(body) : gzip(body));
    cache_[key] = Entry{f.size, f.mtime_ns, bytes};
    return bytes;
  }

 private:
  static std::string brotli(const std::string& in) {
    std::string out;
    // The output is sized to brotli's worst case and then cut to the length the encoder reports
    // through n, at quality 5 in text mode.
    out.resize_and_overwrite(BrotliEncoderMaxCompressedSize(in.size()), [&in](char* p, std::size_t n) {
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                            reinterpret_cast<const std::uint8_t*>(in.data()), &n, reinterpret_cast<std::uint8_t*>(p));
      return n;
    });
    return out;
  }
  static std::string gzip(const std::string& in) {
    z_stream z{};
    // A windowBits value of 31 is 15 plus 16, which makes zlib write a gzip wrapper rather than a
    // zlib one.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    // The buffer is deflateBound plus 32 bytes. The one Z_FINISH call gets the whole output space,
    // and total_out trims the string to the bytes actually written.
    out.resize_and_overwrite(deflateBound(&z, in.size()) + 32, [&](char* p, std::size_t n) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = reinterpret_cast<Bytef*>(p);
      z.avail_out = static_cast<uInt>(n);
      deflate(&z, Z_FINISH);
      return static_cast<std::size_t>(z.total_out);
    });
    deflateEnd(&z);
    return out;
  }
  struct Entry {
    std::uint64_t size;
    std::int64_t mtime_ns;
    std::shared_ptr<const std::string> bytes;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> cache_;
};

// There is one cache for the whole process, shared by every worker thread.
CompressedCache compressed_manifests;

// The encoding the client accepts that the server prefers: brotli, then gzip, else none.
std::string chosen_encoding(const httplib::Request& req) {
  // This is a plain substring test with no q-values. "gzip, deflate, br" gives "br", and
  // "identity" gives "".
  auto accept = req.get_header_value("Accept-Encoding");
  if (accept.find("br") != std::string::npos) return "br";
  if (accept.find("gzip") != std::string::npos) return "gzip";
  return "";
}

// The state of one streamed response. started tells send_piece whether the current call is the
// first piece.
struct BodyState {
  std::shared_ptr<OpenFile> file;
  std::optional<vlsrv::Fault> fault;
  int local_port = -1;
  int peer_port = -1;
  bool started = false;
};

// The library calls this for each piece, with a growing offset. Returning false ends the response
// and closes the connection.
bool send_piece(BodyState& b, std::size_t offset, std::size_t length, httplib::DataSink& sink) {
  using vlsrv::FaultKind;
  const auto& fault = b.fault;
  if (!b.started) {
    b.started = true;
    // A stall with headers is taken here, before the first piece and after the headers have gone
    // out. A stall without them was already taken in serve.
    if (fault && fault->kind == FaultKind::stall && fault->headers && !pause_for(fault->ms)) return false;
  } else if (fault && fault->kind == FaultKind::drip && !pause_for(fault->ms)) {
    return false;
  }
  std::uint64_t limit = b.file->size;
  // truncate and reset with a byte count stop the body early, while the announced length stays the
  // file size. With a 1000-byte file and bytes 300, pieces stop at offset 300, and a reset then
  // also resets the connection.
  if (fault && fault->bytes && (fault->kind == FaultKind::truncate || fault->kind == FaultKind::reset))
    limit = std::min<std::uint64_t>(limit, *fault->bytes);
  if (offset >= limit) {
    if (fault && fault->kind == FaultKind::reset)
      vlsrv::reset_connection(vlsrv::find_connection(b.local_port, b.peer_port));
    return false;  // the library closes the connection
  }
  // Each piece is capped at the 64 KiB stack buffer and at what remains of the limit. A request
  // for 100000 bytes with 70000 left gives 65536.
  std::size_t want = std::min<std::uint64_t>({length, limit - offset, std::uint64_t{1} << 16});
  // A drip fault further limits each piece to its byte count, so the body arrives in small slices
  // between pauses.
  if (fault && fault->kind == FaultKind::drip) want = std::min<std::uint64_t>(want, *fault->bytes);
  char buf[1 << 16];
  ssize_t n = ::pread(b.file->fd, buf, want, static_cast<off_t>(offset));
  // A read error or an early end of file ends the response.
  if (n <= 0) return false;
  return sink.write(buf, static_cast<std::size_t>(n));
}

void serve(const fs::path& root, vlsrv::FaultTable& faults, RequestLog& log, const httplib::Request& req,
           httplib::Response& res) {
  using vlsrv::FaultKind;
  // Every served request is logged, even those that get a 404. The control endpoints have their
  // own handlers and never reach here.
  log.add(req.method, req.path);
  auto file = open_served(root, req.path);
  if (!file) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  std::optional<vlsrv::Fault> fault;
  // Only GET requests consult the fault table.
  if (req.method == "GET") fault = faults.take(req.path);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::status:
        res.status = fault->status;
        res.set_content(fmt::format("injected status {}\n", fault->status), "text/plain");
        return;
      case FaultKind::reset:
        // A reset with no byte count kills the connection before any response is sent.
        if (!fault->bytes) {
          vlsrv::reset_connection(vlsrv::find_connection(req.local_port, req.remote_port));
          return;
        }
        break;
      case FaultKind::stall:
        // A stall without headers pauses before anything is sent. If a stop cuts the pause short,
        // the handler returns at once.
        if (!fault->headers && !pause_for(fault->ms)) return;
        break;
      default: break;
    }
  }
  // Files ending in .vl are treated as manifests.
  bool manifest = req.path.ends_with(".vl");
  const char* type = manifest ? "text/plain; charset=utf-8" : "application/octet-stream";
  // Every fault except stall changes the body, so the response must go through send_piece. So must
  // a stall with headers, because its pause happens there.
  bool body_fault = fault && fault->kind != FaultKind::stall;
  // Compression is used only for manifests with no fault, or with a stall whose pause has already
  // been taken above.
  if (manifest && !body_fault && !(fault && fault->headers)) {
    auto encoding = chosen_encoding(req);
    if (!encoding.empty()) {
      // Declared as bytes so the library does not compress it again.
      res.set_header("Content-Encoding", encoding);
      auto bytes = compressed_manifests.get(req.path, *file, encoding);
      // The closure holds the shared string. If the cache entry is replaced mid-response, the
      // bytes being sent stay alive.
      res.set_content_provider(bytes->size(), "application/octet-stream",
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
                               });
      return;
    }
    res.set_content(read_whole(*file), type);
    return;
  }
  // Everything else is streamed piece by piece through send_piece. started begins false because it
  // is left out of the aggregate initializer.
  auto state = std::make_shared<BodyState>(BodyState{file, fault, req.local_port, req.remote_port});
  res.set_content_provider(file->size, type, [state](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return send_piece(*state, offset, length, sink);
  });
}

constexpr std::string_view kUsage = "usage: vl-patch-server --root DIR [--port N] [--faults FILE]\n";

int usage(std::string_view why) {
  fmt::print(stderr, "vl-patch-server: {}\n{}", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a connection the client closed fails that write instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  fs::path root;
  int port = 0;
  std::string faults_file;
  // These values start at 256 so they cannot collide with a short option character such as 'h'.
  enum { kRoot = 256, kPort, kFaults };
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                    {"root", required_argument, nullptr, kRoot},
                                    {"port", required_argument, nullptr, kPort},
                                    {"faults", required_argument, nullptr, kFaults},
                                    {nullptr, 0, nullptr, 0}};
  vltools::LongOptions cmdline(argc, argv, "h", longopts);
  for (int c; (c = cmdline.next()) != -1;) {
    switch (c) {
      case 'h': fmt::print("{}", kUsage); return 0;
      case ':': return usage(fmt::format("{} needs a value", cmdline.given()));
      case '?': return usage(fmt::format("unknown option {}", cmdline.name()));
      case kRoot: root = cmdline.value(); break;
      case kPort: {
        const std::string_view v = cmdline.value();
        // The whole text must be one number in 0..65535. "80x", "" and "70000" are refused, and 0
        // means any free port.
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
        if (ec != std::errc() || p != v.data() + v.size() || port < 0 || port > 65535) return usage("bad --port");
        break;
      }
      case kFaults: faults_file = cmdline.value(); break;
    }
  }
  // Any argument left after the options is refused.
  if (cmdline.index() < argc) return usage(fmt::format("unknown option {}", argv[cmdline.index()]));
  if (root.empty()) return usage("--root is required");
  std::error_code ec;
  // The error_code form turns a missing or unreadable root into a usage error rather than an
  // exception.
  if (!fs::is_directory(root, ec)) return usage(fmt::format("{} is not a folder", root.string()));

  vlsrv::FaultTable faults;
  // Faults from a file are in force from the first request. A bad file ends the program with
  // status 2.
  if (!faults_file.empty()) {
    auto text = vl::read_whole_file(faults_file);
    if (!text) return usage(text.error());
    auto list = vlsrv::parse_faults(*text);
    if (!list) return usage(list.error());
    faults.replace(std::move(*list));
  }

  // This comes before the server and its pool exist, so every worker inherits the blocked mask.
  const sigset_t stop_signals = vlsrv::block_stop_signals();

  RequestLog log;
  httplib::Server svr;
  // The launcher opens up to 32 transfers at once and keeps connections alive between them.
  svr.new_task_queue = [] { return new vlsrv::GrowingPool(96); };
  svr.Post("/_faults", [&](const httplib::Request& req, httplib::Response& res) {
    auto list = vlsrv::parse_faults(req.body);
    if (!list) {
      res.status = 400;
      res.set_content(list.error() + "\n", "text/plain");
      return;
    }
    faults.replace(std::move(*list));
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Get("/_faults", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(faults.describe(), "application/json");
  });
  svr.Delete("/_faults", [&](const httplib::Request&, httplib::Response& res) {
    faults.replace({});
    res.set_content("{\"ok\":true}", "application/json");
  });
  svr.Get("/_log",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(log.json(), "application/json"); });
  svr.Delete("/_log", [&](const httplib::Request&, httplib::Response& res) {
    log.clear();
    res.set_content("{\"ok\":true}", "application/json");
  });
  // httplib tries handlers in the order they were registered. The GET routes for /_faults and
  // /_log were registered first and take their paths before this catch-all does.
  svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) { serve(root, faults, log, req, res); });

  // The callback raises the flag and wakes every pause, so stalled and dripping responses end
  // promptly at shutdown.
  return vlsrv::serve_on_loopback(svr, port, "vl-patch-server", stop_signals, [] {
    g_stopping = true;
    g_pause_cv.notify_all();
  });
}
