/*
 * Runs every HTTP request on one background thread that drives a libcurl multi handle. impl_submit
 * builds a Transfer (easy handle, options, done callback), queues it under the mutex and wakes the
 * thread; run moves queued transfers into its active list, performs them, finishes each completed
 * one and enforces the read time-out itself. The header, body, progress and pre-request callbacks
 * record state on the Transfer, and finish or timeout turn that state into the call of its done
 * callback after the Transfer is freed. send_blocking waits on that call through a promise.
 */
#include "app/http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "util/text.hpp"

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBuffer = 256 * 1024;

// One request in flight. It owns its easy handle and header list, freed in the destructor, and the
// callbacks reach it through their user pointer, so it has to stay at one address while libcurl
// holds it, which the unique_ptr gives.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest req;
  std::move_only_function<void(HttpOutcome)> done;
  HttpResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Set on the first body bytes, when the status is read; failure_base words a failure by it, as
  // one while sending or one while reading the body.
  bool headers_done = false;
  bool status_failed = false;
  bool stopped = false;
  bool too_long = false;       // the body passed the request's max_body
  bool final_headers = false;  // the final answer's status line and headers are all in
  curl_off_t uploaded = 0;
  // The connection (with its TLS) stands, new or reused: the read time-out runs from here, and a time-out
  // after it is no failure to connect. A reused connection has no connect time of its own, so this is
  // told by the client's call just before the request goes out, not by the connect timings.
  bool connected = false;
  Clock::time_point start;
  Clock::time_point last_activity;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = Clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new answer (after a redirect or an interim 1xx)
  } else if (line.empty()) {
    // The end of one answer's headers: the final one unless it is an interim 1xx or a redirect the
    // client goes on to follow.
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // A 3xx counts as followed only when redirects are on and it carries Location; a 3xx without
    // one is the final answer.
    const bool followed = t->req.follow_redirects && code >= 300 && code < 400 && t->resp.header("Location");
    if (code >= 200 && !followed) {
      t->final_headers = true;
      // A request that does not want the body stops after the final headers, unless an error
      // status still has to be refused in on_body. Returning less than len makes libcurl abort the
      // transfer, and answer_stands then lets finish deliver the status and headers.
      if (!t->req.read_body && !(t->req.error_for_status && code >= 400)) {
        t->resp.status = static_cast<uint16_t>(code);
        t->stopped = true;
        return 0;  // ends the transfer here; the body stays unread
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Header names keep their case, and HttpResponse::header compares them ASCII
    // case-insensitively; lines without a colon are ignored.
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ws(line.substr(colon + 1))));
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = Clock::now();
  // The status is taken with the first body chunk; with error_for_status an answer of 400 or above
  // is refused before any of its body is counted.
  if (!t->headers_done) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->resp.status = static_cast<uint16_t>(code);
    t->headers_done = true;
    if (t->req.error_for_status && code >= 400) {
      t->status_failed = true;
      return 0;
    }
  }
  // The max_body cap applies only when the body is collected here, and 0 means no cap. E.g.
  // max_body 1000 with 900 bytes held and a 200-byte chunk: 1100 > 1000, so the chunk is refused
  // whole and too_long is set.
  if (!t->req.on_data && t->req.max_body > 0 && t->resp.body.size() + len > t->req.max_body) {
    t->too_long = true;
    return 0;
  }
  t->resp.body_bytes += len;
  if (t->req.on_data) {
    // A false from on_data stops the transfer; body_bytes already counts this chunk.
    if (!t->req.on_data(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
  } else {
    t->resp.body.append(data, len);
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  // Sending the request body counts as activity for the read time-out too.
  auto* t = static_cast<Transfer*>(user);
  // Only growth of the uploaded count refreshes last_activity; received data is marked by the
  // header and body callbacks.
  if (ulnow > t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Codes meaning no usable connection was reached; finish sets HttpFailure::connect from them, so
// TLS set-up and verification failures count as connect failures too.
bool is_connect_code(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_UNSUPPORTED_PROTOCOL: return true;
    default: return false;
  }
}

// The codes of the secure channel: its set-up, the peer's certificate and the local TLS configuration.
bool is_tls_code(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return true;
    default: return false;
  }
}

}  // namespace

// Shared by every HttpClient copy through a shared_ptr and by the worker thread through a raw
// pointer. Only incoming and stopping are touched from both sides, always under mutex; the active
// list lives on the worker thread alone.
struct HttpClient::Impl {
  HttpSettings settings;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;

  // Sets stopping, wakes the poll and joins, so run fails each transfer still active with "client
  // closed"; the multi cleanup has to follow the join because run uses the handle.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    if (multi) curl_multi_cleanup(multi);
  }

  void configure(Transfer& t) {
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.req.url.c_str());
    // CURLOPT_PRIVATE and the three callback data pointers all point at the Transfer itself.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The library's default receive buffer (16 KiB) makes a large answer, the manifest or a block, cost a
    // read and a round of callbacks every 16 KiB; the curl program reads 100 KiB at a time.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t.req.follow_redirects ? 1L : 0L);
    // Redirects are capped at 10 and, like the first request, kept to http and https.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    if (settings.decompress) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, br");
    // A limit of 0 sets no overall time-out.
    if (t.req.limit.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.req.limit.count()));
    if (t.req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (t.req.method == "POST" || t.req.method == "PUT") {
      // libcurl does not copy POSTFIELDS, so the body has to outlive the transfer, which it does
      // by living in t.req.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body.size()));
      // PUT keeps the POST body set-up and only renames the method.
      if (t.req.method == "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (t.req.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.req.method.c_str());
    }
    for (const auto& h : t.req.headers) t.header_list = curl_slist_append(t.header_list, h.c_str());
    if (t.header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  }

  // Words a failure by its phase: before any body byte it is a failure to send that names the URL,
  // after one it is a failure to read the body.
  HttpFailure failure_base(const Transfer& t) const {
    HttpFailure f;
    f.text = t.headers_done ? "error reading a body from connection"
                            : fmt::format("error sending request for url ({})", t.req.url);
    f.body = t.headers_done;
    return f;
  }

  // Where the status decides, an answer whose status and headers are in stands whatever befell its body.
  static bool answer_stands(const Transfer& t) {
    return t.final_headers && !t.status_failed && (t.req.status_decides || (!t.req.read_body && t.stopped));
  }

  // Hands back the status and headers with the body cleared and body_complete false, so a partial
  // body is never passed off as whole; the status is taken again from libcurl because on_body may
  // never have stored it.
  static HttpResponse incomplete_answer(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    HttpResponse r = std::move(t.resp);
    if (code > 0) r.status = static_cast<uint16_t>(code);
    r.body.clear();
    r.body_complete = false;
    return r;
  }

  void finish(std::unique_ptr<Transfer> t, CURLcode rc) {
    HttpOutcome out;
    // The branches are tried in order: an answer that stands wins over every failure, and an error
    // status outranks a stop, an overflow and a library code.
    const bool broken = rc != CURLE_OK || t->stopped || t->too_long;
    if (broken && answer_stands(*t)) {
      out = incomplete_answer(*t);
    } else if (t->status_failed || (rc == CURLE_OK && t->req.error_for_status && t->resp.status >= 400)) {
      HttpFailure f;
      f.text = fmt::format("HTTP status {} for url ({})", t->resp.status, t->req.url);
      f.status = t->resp.status;
      out = std::unexpected(HttpError{std::move(f), t->resp.body_bytes, false});
    } else if (t->stopped) {
      HttpFailure f = failure_base(*t);
      f.causes.push_back("transfer stopped by the receiver");
      out = std::unexpected(HttpError{std::move(f), t->resp.body_bytes, true});
    } else if (t->too_long) {
      HttpFailure f = failure_base(*t);
      f.causes.push_back(fmt::format("answer longer than {} bytes", t->req.max_body));
      f.body = true;
      out = std::unexpected(HttpError{std::move(f), t->resp.body_bytes, true});
    } else if (rc != CURLE_OK) {
      HttpFailure f = failure_base(*t);
      long os = 0;
      curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &os);
      // The error buffer holds libcurl's specific text when it was filled; otherwise the generic
      // text of the code is used.
      std::string cause = t->errbuf[0] ? t->errbuf : curl_easy_strerror(rc);
      // The "dns error" prefix is one of the words classify_error looks for.
      if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) cause = "dns error: " + cause;
      f.causes.push_back(std::move(cause));
      // The socket error goes both into os_error and into the text as "(os error N)", the form
      // classify_error reads numbers from.
      if (os != 0) {
        f.os_error = static_cast<int>(os);
        f.causes.push_back(fmt::format("{} (os error {})", platform::os_error_message(static_cast<int>(os)), os));
      }
      f.timeout = rc == CURLE_OPERATION_TIMEDOUT;
      // A time-out counts as a failure to connect only before on_prereq fired and before any body
      // came; e.g. a server that accepts the request and never answers times out as "tempo", not
      // "conexao".
      f.connect = is_connect_code(rc) || (f.timeout && !t->connected && !t->headers_done);
      // A TLS code over a failing socket (a reset, the peer hanging up: "SSL_ERROR_SYSCALL") is the
      // connection's failure, classified by the socket's error like any other.
      f.security = is_tls_code(rc) && os == 0 && f.causes.front().find("SSL_ERROR_SYSCALL") == std::string::npos;
      f.body = t->headers_done && !f.connect;
      out = std::unexpected(HttpError{std::move(f), t->resp.body_bytes, false});
    } else {
      // The success path: the status and, when the server sent one, the Content-Length come from
      // libcurl; -1 means unknown and leaves content_length as it was.
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->resp.status = static_cast<uint16_t>(code);
      curl_off_t cl = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      if (cl >= 0) t->resp.content_length = static_cast<uint64_t>(cl);
      out = std::move(t->resp);
    }
    // done is moved out and the Transfer freed before the call, so the easy handle is released
    // before the callback runs.
    auto done = std::move(t->done);
    t.reset();
    done(std::move(out));
  }

  // Called by run once the handle has left the multi, and only for connected transfers, so the
  // failure keeps connect false; an answer that stands is still delivered, without its body.
  void timeout(std::unique_ptr<Transfer> t) {
    if (answer_stands(*t)) {
      HttpResponse r = incomplete_answer(*t);
      auto done = std::move(t->done);
      t.reset();
      done(std::move(r));
      return;
    }
    HttpFailure f = failure_base(*t);
    f.causes.push_back("operation timed out");
    f.timeout = true;
    auto done = std::move(t->done);
    uint64_t bytes = t->resp.body_bytes;
    t.reset();
    done(std::unexpected(HttpError{std::move(f), bytes, false}));
  }

  void run() {
    std::list<std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex);
        // Queued transfers are taken in one swap, so the lock is held only briefly; stop is read
        // under the same lock, so a transfer queued before stopping is adopted and then failed
        // with the rest.
        fresh.swap(incoming);
        stop = stopping;
      }
      for (auto& t : fresh) {
        // start and last_activity are stamped when the worker adopts the transfer, not when it was
        // submitted.
        t->start = t->last_activity = Clock::now();
        curl_multi_add_handle(multi, t->easy);
        active.push_back(std::move(t));
      }
      if (stop) {
        for (auto& t : active) {
          curl_multi_remove_handle(multi, t->easy);
          HttpFailure f = failure_base(*t);
          f.causes.push_back("client closed");
          auto done = std::move(t->done);
          uint64_t bytes = t->resp.body_bytes;
          t.reset();
          done(std::unexpected(HttpError{std::move(f), bytes, false}));
        }
        return;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Each finished handle is matched to its Transfer by a linear scan on the easy pointer.
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* e = m->easy_handle;
        CURLcode rc = m->data.result;
        curl_multi_remove_handle(multi, e);
        for (auto it = active.begin(); it != active.end(); ++it) {
          if ((*it)->easy == e) {
            auto t = std::move(*it);
            active.erase(it);
            finish(std::move(t), rc);
            break;
          }
        }
      }
      // The read time-out: no data for too long while the request is open; 0 is none, as a connect
      // time-out of 0 is. Establishing the connection is the connect time-out's business.
      const auto now = Clock::now();
      for (auto it = active.begin(); it != active.end();) {
        Transfer& t = **it;
        if (t.connected && settings.read_timeout.count() > 0 && now - t.last_activity >= settings.read_timeout) {
          auto t = std::move(*it);
          it = active.erase(it);
          curl_multi_remove_handle(multi, t->easy);
          timeout(std::move(t));
        } else {
          ++it;
        }
      }
      // With nothing in flight there is nothing to time out: the thread sleeps until a request or the
      // end wakes it, instead of waking ten times a second in an idle launcher.
      int wait_ms = 100;
      // The wait is 100 ms, or a tenth of a read time-out under one second (at least 5 ms), so a
      // time-out is noticed within about a tenth of its length; e.g. 300 ms gives waits of 30 ms.
      if (settings.read_timeout.count() > 0 && settings.read_timeout.count() < 1000)
        wait_ms = std::max<int>(5, static_cast<int>(settings.read_timeout.count() / 10));
      if (active.empty()) wait_ms = 60'000;
      // curl_multi_wakeup from impl_submit or the destructor ends this wait early.
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // The first header with the name wins; later ones of the same name are never returned.
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

std::expected<HttpClient, std::string> HttpClient::create(HttpSettings settings) {
  static std::once_flag init;
  static CURLcode init_rc = CURLE_OK;
  // libcurl's global init runs once per process and its result is kept, so a failed init makes
  // every later create fail too.
  std::call_once(init, [] { init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(init_rc)));
  auto impl = std::make_shared<Impl>();
  impl->settings = std::move(settings);
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(std::string("curl_multi_init failed"));
  try {
    // The thread gets a raw pointer; the Impl outlives the thread because ~Impl joins it.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return HttpClient(std::move(impl));
}

const HttpSettings& HttpClient::settings() const { return impl_->settings; }

void HttpClient::impl_submit(const std::shared_ptr<Impl>& impl, HttpRequest req,
                             std::move_only_function<void(HttpOutcome)> done) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(req);
  t->done = std::move(done);
  t->easy = curl_easy_init();
  // With no easy handle, done is called right here on the caller's thread, and the request never
  // reaches the worker.
  if (!t->easy) {
    HttpFailure f;
    f.text = fmt::format("error sending request for url ({})", t->req.url);
    f.causes.push_back("curl_easy_init failed");
    auto d = std::move(t->done);
    d(std::unexpected(HttpError{std::move(f), 0, false}));
    return;
  }
  impl->configure(*t);
  {
    std::lock_guard lock(impl->mutex);
    impl->incoming.push_back(std::move(t));
  }
  // Wakes run's poll so the new transfer is adopted without waiting out the poll time.
  curl_multi_wakeup(impl->multi);
}

// Blocks until the done callback fires; it must not be called from a done callback, since those
// run on the worker thread that would have to answer it.
HttpOutcome HttpClient::send_blocking(HttpRequest req) {
  std::promise<HttpOutcome> p;
  auto f = p.get_future();
  impl_submit(impl_, std::move(req), [&p](HttpOutcome o) { p.set_value(std::move(o)); });
  return f.get();
}

}  // namespace vl
