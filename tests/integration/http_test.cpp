// The HTTP clients against real servers on 127.0.0.1, and how their failures are classified.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <tuple>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <functional>
#include <thread>

#include <brotli/encode.h>
#include <httplib.h>
#include <zlib.h>

#include "app/http.hpp"
#include "support/process.hpp"
#include "support/tcp_ports.hpp"
#include "support/wait.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vl;
using namespace std::chrono_literals;

// A TCP server that answers every connection with a scripted behaviour, for faults HTTP servers won't do.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> behaviour) : behaviour_(std::move(behaviour)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        behaviour_(c);
      }
    });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The request's head as read; empty when the client closed first.
  static std::string read_request(int fd) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  static void send_all(int fd, std::string_view s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  // Stalls until the client gives up and closes (at most a minute), then closes: a stall the client's
  // time-out always outlasts, however slowly the machine runs.
  static void hold(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    ::close(fd);
  }
  static void reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }

 private:
  std::function<void(int)> behaviour_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The read time-out is long enough for a loaded machine to answer in; the stalls the tests make last until
// the client gives up, so they time out whatever it is.
HttpClient client(bool decompress = false, std::chrono::milliseconds read_timeout = 2s) {
  HttpSettings s;
  s.connect_timeout = read_timeout > 2s ? read_timeout : 2s;  // the test server's small listen backlog drops SYNs
  s.read_timeout = read_timeout;
  s.decompress = decompress;
  return *HttpClient::create(s);
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

CommandError fail(HttpClient& c, HttpRequest r, uint64_t bytes_override = UINT64_MAX) {
  auto o = c.send_blocking(std::move(r));
  EXPECT_FALSE(o.has_value());
  if (o) return {};
  return classify_error(o.error().failure, bytes_override == UINT64_MAX ? o.error().body_bytes : bytes_override);
}

int free_port() {
  RawServer s([](int fd) { ::close(fd); });
  return std::stoi(s.url().substr(17));
}

TEST(HttpClassification, ConnectionFailures) {
  auto c = client();
  auto refused = fail(c, get("http://127.0.0.1:" + std::to_string(free_port()) + "/"));
  EXPECT_EQ(refused.reason, "conexao") << refused.detail;
  EXPECT_NE(refused.detail.find("(os error 111)"), std::string::npos) << refused.detail;

  auto dns = fail(c, get("http://" + test::unresolvable_host() + "/"));
  EXPECT_EQ(dns.reason, "dns") << dns.detail;
}

TEST(HttpClassification, StalledAnswerTimesOut) {
  RawServer stall([](int fd) {
    RawServer::read_request(fd);
    RawServer::hold(fd);
  });
  // Nothing ever comes back, so a short read time-out gives the same answer on any machine.
  auto quick = client(false, 500ms);
  auto e = fail(quick, get(stall.url()));
  EXPECT_EQ(e.reason, "tempo") << e.detail;

  // A body that stops flowing part way is a time-out too. Its first bytes wait in the socket before the
  // request goes out, so however slowly the server runs they are in before any read time-out can pass.
  RawServer drip([](int fd) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    RawServer::read_request(fd);
    RawServer::hold(fd);
  });
  auto o = quick.send_blocking(get(drip.url()));
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().failure.timeout);
  EXPECT_EQ(o.error().body_bytes, 3u);
}

TEST(HttpClassification, ResetsBeforeAndAfterBodyBytes) {
  RawServer before([](int fd) {
    RawServer::read_request(fd);
    RawServer::reset(fd);
  });
  auto c = client();
  auto e = fail(c, get(before.url()));
  EXPECT_EQ(e.reason, "bloqueado") << e.detail;

  RawServer after([](int fd) {
    RawServer::read_request(fd);
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'));
    std::this_thread::sleep_for(100ms);
    RawServer::reset(fd);
  });
  auto o = c.send_blocking(get(after.url()));
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().failure.body);
  EXPECT_GT(o.error().body_bytes, 0u);
  // Callers other than the manifest pass 0 bytes: a reset is then "blocked"; with bytes, "interrupted".
  EXPECT_EQ(classify_error(o.error().failure, 0).reason, "bloqueado");
  EXPECT_EQ(classify_error(o.error().failure, o.error().body_bytes).reason, "interrompido");

  RawServer short_body([](int fd) {
    RawServer::read_request(fd);
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc");
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  });
  auto s = fail(c, get(short_body.url()), 0);
  EXPECT_EQ(s.reason, "interrompido") << s.detail;
}

TEST(HttpClassification, StatusAndSelfSignedCertificate) {
  httplib::Server srv;
  srv.Get("/down", [](const httplib::Request&, httplib::Response& r) {
    r.status = 503;
    r.set_content("maintenance", "text/plain");
  });
  srv.Get("/ok", [](const httplib::Request&, httplib::Response& r) { r.set_content("fine", "text/plain"); });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  auto c = client();
  auto base = "http://127.0.0.1:" + std::to_string(port);
  auto e = fail(c, get(base + "/down"));
  EXPECT_EQ(e.reason, "http");
  EXPECT_EQ(e.http, 503);

  HttpRequest lenient = get(base + "/down");
  lenient.error_for_status = false;
  auto o = c.send_blocking(lenient);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 503);
  EXPECT_EQ(o->body, "maintenance");

  // Streaming to a receiver that stops part way.
  HttpRequest streamed = get(base + "/ok");
  std::string got;
  streamed.on_data = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  auto so = c.send_blocking(streamed);
  ASSERT_TRUE(so);
  EXPECT_EQ(got, "fine");
  EXPECT_TRUE(so->body.empty());
  streamed.on_data = [](std::string_view) { return false; };
  auto stopped = c.send_blocking(streamed);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().stopped);
  srv.stop();
  t.join();

  test::TempDir dir;
  auto gen =
      test::run_process({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-keyout", (dir / "k.pem").string(), "-out", (dir / "c.pem").string()});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  httplib::SSLServer tls((dir / "c.pem").c_str(), (dir / "k.pem").c_str());
  tls.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
  int tls_port = tls.bind_to_any_port("127.0.0.1");
  std::thread tt([&] { tls.listen_after_bind(); });
  auto patient = client(false, 10s);  // a handshake on a loaded machine can take a while
  auto cert = fail(patient, get("https://127.0.0.1:" + std::to_string(tls_port) + "/"));
  EXPECT_EQ(cert.reason, "certificado") << cert.detail;
  tls.stop();
  tt.join();
}

// A TLS server's first answer to the client's hello, then the end of the connection once the client ends
// it (closing first with its bytes unread would reset the connection instead).
void answer_hello_with(int fd, std::string_view answer) {
  char buf[4096];
  if (::recv(fd, buf, sizeof buf, 0) <= 0) {
    ::close(fd);
    return;
  }
  RawServer::send_all(fd, answer);
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

// A failure of the secure channel is a certificate failure by the client's own code, also when its text
// names no certificate, handshake or revocation. The peer's hello is answered with a fatal TLS alert, or
// with plain HTTP.
TEST(HttpClassification, TlsFailuresWithoutTheWordsAreCertificateFailures) {
  auto alert = [](unsigned char description) { return std::string("\x15\x03\x03\x00\x02\x02", 6) + char(description); };
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"protocol version", alert(70)},
      {"insufficient security", alert(71)},
      {"unknown certificate authority", alert(48)},
      {"internal error", alert(80)},
      {"plain HTTP", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  auto patient = client(false, 10s);
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    RawServer peer([answer = answer](int fd) { answer_hello_with(fd, answer); });
    std::string url = peer.url();
    url.replace(0, 4, "https");
    auto e = fail(patient, get(url));
    std::string lower = e.detail;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* word : {"certificate", "schannel", "handshake", "revocation"})
      EXPECT_EQ(lower.find(word), std::string::npos) << "the case must fail without the words: " << e.detail;
    EXPECT_EQ(e.reason, "certificado") << e.detail;
  }

  // The channel's own connection failing under it stays a connection failure: a peer that hangs up on the
  // hello, or resets the connection before any byte of an answer.
  RawServer hang_up([](int fd) {
    char buf[4096];
    (void)::recv(fd, buf, sizeof buf, 0);
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  });
  RawServer reset([](int fd) {
    char buf[4096];
    (void)::recv(fd, buf, sizeof buf, 0);
    RawServer::reset(fd);
  });
  for (const auto& [name, server, reason] :
       {std::tuple{"hang-up", &hang_up, "conexao"}, std::tuple{"reset", &reset, "bloqueado"}}) {
    SCOPED_TRACE(name);
    std::string url = server->url();
    url.replace(0, 4, "https");
    auto e = fail(patient, get(url));
    EXPECT_EQ(e.reason, reason) << e.detail;
  }
}

TEST(HttpClassification, TimeOutOnAKeptConnectionIsATimeOut) {
  // A connection kept from an earlier request has no connect time of its own; a stall on it is still a
  // time-out, and the read time-out still runs on it. The first answer waits in the socket before its
  // request goes out, so however slowly the machine runs only the second request, never answered, can time
  // out. Connections are served one after another: the first one's lines show whether it was kept.
  std::mutex lock;
  std::vector<std::vector<std::string>> requests;  // the request lines each connection carried
  int ended = 0;
  RawServer srv([&](int fd) {
    {
      std::lock_guard g(lock);
      requests.emplace_back();
    }
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    for (int i = 0; i < 2; ++i) {
      const std::string head = RawServer::read_request(fd);
      if (head.empty()) break;
      std::lock_guard g(lock);
      requests.back().push_back(head.substr(0, head.find("\r\n")));
    }
    RawServer::hold(fd);
    std::lock_guard g(lock);
    ++ended;
  });
  {
    auto c = client(false, 500ms);
    auto fast = c.send_blocking(get(srv.url("/fast")));
    ASSERT_TRUE(fast) << fast.error().failure.full_text();
    EXPECT_EQ(fast->body, "ok");
    HttpRequest slow = get(srv.url("/slow"));
    slow.limit = 30s;  // only a hang reaches it
    auto o = c.send_blocking(slow);
    ASSERT_FALSE(o);
    auto e = classify_error(o.error().failure, 0);
    EXPECT_EQ(e.reason, "tempo") << e.detail;
  }  // the client hangs up, which ends the first connection
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard g(lock);
    return ended > 0;
  }));
  std::lock_guard g(lock);
  EXPECT_EQ(requests[0], (std::vector<std::string>{"GET /fast HTTP/1.1", "GET /slow HTTP/1.1"}))
      << "the second request went out on the kept connection";
}

// Answers a 200 whose body goes on until the client hangs up (at most 1 GiB), counting what went out.
class EndlessServer {
 public:
  EndlessServer()
      : server_([this](int fd) {
          RawServer::read_request(fd);
          RawServer::send_all(
              fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
          const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
          for (uint64_t n = 0; n < (1ull << 30); n += 0x10000) {
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
            sent_ += 0x10000;
          }
          ::close(fd);
          ended_ = true;
        }) {}
  std::string url() const { return server_.url(); }
  uint64_t sent() const { return sent_; }
  bool ended() const { return ended_; }

 private:
  std::atomic<uint64_t> sent_{0};
  std::atomic<bool> ended_{false};
  RawServer server_;
};

TEST(HttpAnswers, WhereTheStatusDecidesABrokenBodyLeavesTheAnswer) {
  auto c = client();
  auto post = [](std::string url) {
    HttpRequest r = get(std::move(url));
    r.method = "POST";
    r.body = "{}";
    r.error_for_status = false;
    r.status_decides = true;
    return r;
  };

  // Endless: bounded, and dropped once past the bound.
  {
    EndlessServer endless;
    HttpRequest r = post(endless.url());
    r.max_body = 4096;
    auto o = c.send_blocking(r);
    ASSERT_TRUE(o) << o.error().failure.full_text();
    EXPECT_EQ(o->status, 200);
    EXPECT_FALSE(o->body_complete);
    EXPECT_TRUE(o->body.empty());
    ASSERT_TRUE(test::wait_until([&] { return endless.ended(); }));
    EXPECT_LT(endless.sent(), 64u << 20) << "the client went on reading past its bound";
  }
  // The same bound where the body matters is a failure of the body.
  {
    EndlessServer endless;
    HttpRequest r = get(endless.url());
    r.max_body = 4096;
    auto o = c.send_blocking(r);
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().failure.body);
  }
  // Not read at all: the answer stands on its status line and headers.
  {
    EndlessServer endless;
    HttpRequest r = post(endless.url());
    r.read_body = false;
    auto o = c.send_blocking(r);
    ASSERT_TRUE(o) << o.error().failure.full_text();
    EXPECT_EQ(o->status, 200);
    EXPECT_FALSE(o->body_complete);
  }
  // Cut short, and stalled part way.
  RawServer cut([](int fd) {
    RawServer::read_request(fd);
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"relato\"");
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  });
  // The stalled answer's head waits in the socket before the request goes out: it is in before the client's
  // read time-out can pass, however slowly the server runs, so a short time-out ends the stall.
  RawServer stall([](int fd) {
    RawServer::send_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n{");
    RawServer::read_request(fd);
    RawServer::hold(fd);
  });
  auto quick = client(false, 500ms);
  struct Broken {
    std::string url;
    uint16_t status;
    HttpClient* by;
  };
  for (const auto& b : {Broken{cut.url(), 200, &c}, Broken{stall.url(), 201, &quick}}) {
    auto o = b.by->send_blocking(post(b.url));
    ASSERT_TRUE(o) << o.error().failure.full_text();
    EXPECT_EQ(o->status, b.status);
    EXPECT_FALSE(o->body_complete);
    EXPECT_TRUE(o->body.empty());
  }
  // No answer at all is still a failure.
  RawServer reset([](int fd) {
    RawServer::read_request(fd);
    RawServer::reset(fd);
  });
  EXPECT_FALSE(c.send_blocking(post(reset.url())));
}

TEST(HttpAnswers, RedirectsAreFollowedOnlyWhenAsked) {
  httplib::Server srv;
  std::atomic<int> taken{0};
  srv.Post("/here", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/there", 307); });
  srv.Post("/there", [&](const httplib::Request&, httplib::Response& r) {
    ++taken;
    r.set_content("taken", "text/plain");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  {
    auto c = client();
    HttpRequest r = get("http://127.0.0.1:" + std::to_string(port) + "/here");
    r.method = "POST";
    r.body = "{}";
    r.error_for_status = false;
    auto followed = c.send_blocking(r);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->body, "taken");
    EXPECT_EQ(taken, 1);
    r.follow_redirects = false;
    auto kept = c.send_blocking(r);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 307);
    EXPECT_EQ(taken, 1);
  }
  srv.stop();
  t.join();
}

std::string gzip(std::string_view s) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(s.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(std::string_view s) {
  size_t n = BrotliEncoderMaxCompressedSize(s.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, s.size(), reinterpret_cast<const uint8_t*>(s.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(HttpClients, OnlyTheListClientAnnouncesAndDecodesCompression) {
  const std::string text(5000, 'v');
  httplib::Server srv;
  // Written by the server's threads; the socket orders them, which the thread sanitizer cannot see.
  std::mutex seen_lock;
  std::string seen_plain, seen_list;
  srv.Get("/gz", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard g(seen_lock);
    (q.get_header_value("User-Agent") == "VelmoraLauncher/1.0.2" ? seen_plain : seen_list) =
        q.get_header_value("Accept-Encoding");
    r.set_header("Content-Encoding", "gzip");
    r.set_content(gzip(text), "text/plain");
  });
  srv.Get("/br", [&](const httplib::Request&, httplib::Response& r) {
    r.set_header("Content-Encoding", "br");
    r.set_content(brotli(text), "text/plain");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  auto base = "http://127.0.0.1:" + std::to_string(port);
  {
    auto plain = client(false);
    auto list = client(true);

    auto lg = list.send_blocking(get(base + "/gz"));
    ASSERT_TRUE(lg);
    EXPECT_EQ(lg->body, text);
    auto lb = list.send_blocking(get(base + "/br"));
    ASSERT_TRUE(lb);
    EXPECT_EQ(lb->body, text);

    auto pg = plain.send_blocking(get(base + "/gz"));
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->body, gzip(text));  // taken as sent
    std::lock_guard g(seen_lock);
    EXPECT_EQ(seen_plain, "");
  }  // the clients close their idle connections before the server stops
  srv.stop();
  t.join();
}

TEST(HttpClients, ManyTransfersAtOnceWithoutAThreadEach) {
  httplib::Server srv;
  srv.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(200ms);
    r.set_content("done", "text/plain");
  });
  srv.new_task_queue = [] { return new httplib::ThreadPool(40); };
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  {
    auto c = client(false, 10s);
    std::vector<std::future<HttpOutcome>> all;
    for (int i = 0; i < 32; ++i)
      all.push_back(std::async(std::launch::async, [&] {
        return c.send_blocking(get("http://127.0.0.1:" + std::to_string(port) + "/slow"));
      }));
    for (auto& f : all) {
      auto o = f.get();
      EXPECT_TRUE(o) << (o ? "" : o.error().failure.full_text());
      if (o) {
        EXPECT_EQ(o->body, "done");
      }
    }
  }
  srv.stop();
  t.join();
}

}  // namespace
