// The HTTP clients: libcurl's multi interface driven by one transfer thread, so any number of transfers
// run at once without a thread each. Completions resume the awaiting coroutine on its own executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "app/errors.hpp"
#include "app/version.hpp"

namespace vl {

struct HttpSettings {
  std::string user_agent{LAUNCHER_USER_AGENT};
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds read_timeout{30'000};  // no data for this long fails the request
  bool decompress = false;                         // announce and decode gzip and brotli
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;    // "Name: value"
  std::string body;                    // sent for POST and PUT
  std::chrono::milliseconds limit{0};  // whole-request limit; 0 for none
  bool error_for_status = true;        // a 4xx or 5xx answer is a failure with its status
  bool follow_redirects = true;        // up to ten, to http or https
  // With on_data unset: more body bytes than this stop the transfer as a failure (or, where the status
  // decides, as an answer with an incomplete body). 0 for no bound.
  uint64_t max_body = 0;
  // False: the transfer ends as soon as the final answer's status and headers are in; its body is never
  // read, and the answer has body_complete false.
  bool read_body = true;
  // Once the final answer's status and headers are in, that status is the answer, whatever happens to the
  // body afterwards (cut short, stalled, stopped, past max_body): the body is then dropped and
  // body_complete is false. For answers whose status alone says whether the request was taken.
  bool status_decides = false;
  // Called on the transfer thread for each piece of the answer's body; false stops the transfer.
  // Unset: the body is collected into HttpResponse::body.
  std::function<bool(std::string_view)> on_data;
};

struct HttpResponse {
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;         // empty when on_data took the body
  uint64_t body_bytes = 0;  // body bytes received (after decoding)
  std::optional<uint64_t> content_length;
  bool body_complete = true;  // false: the body was not read whole (see status_decides)

  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  HttpFailure failure;
  uint64_t body_bytes = 0;  // body bytes received before the failure
  bool stopped = false;     // on_data asked to stop
};

using HttpOutcome = std::expected<HttpResponse, HttpError>;

// A handle to a shared client; copies share its connections. Thread-safe.
class HttpClient {
 public:
  // Fails with the client library's text when the client cannot be built.
  static std::expected<HttpClient, std::string> create(HttpSettings settings);

  template <class Token>
  auto async_send(HttpRequest req, Token&& token) {
    return asio::async_initiate<Token, void(HttpOutcome)>(
        [impl = impl_](auto handler, HttpRequest req) {
          auto ex = asio::get_associated_executor(handler);
          auto work = asio::make_work_guard(ex);
          impl_submit(impl, std::move(req), [h = std::move(handler), work = std::move(work)](HttpOutcome o) mutable {
            auto ex2 = work.get_executor();
            asio::post(ex2, [h = std::move(h), o = std::move(o)]() mutable { std::move(h)(std::move(o)); });
            work.reset();
          });
        },
        token, std::move(req));
  }

  // For code outside the runtime (tools, tests): blocks the calling thread until the request ends.
  HttpOutcome send_blocking(HttpRequest req);

  const HttpSettings& settings() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  static void impl_submit(const std::shared_ptr<Impl>& impl, HttpRequest req,
                          std::move_only_function<void(HttpOutcome)> done);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vl
