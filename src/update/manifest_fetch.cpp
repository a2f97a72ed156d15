/*
 * Fetches the signed manifest body over HTTP, retrying a failed attempt up to three attempts in
 * all. fetch_manifest runs the loop, sleeping on the state's clock before the second and third
 * attempts, and hands each try to attempt_once. attempt_once streams the body into a BodySink
 * shared with the request's data callback, which reports progress at most every 200 ms and stops
 * the transfer once the size cap is passed. Each failure becomes a CommandError, and is_final
 * decides whether another attempt is worth making.
 */
#include "update/manifest_fetch.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "update/manifest.hpp"
#include "update/progress.hpp"

namespace vl {

namespace {

using Steady = std::chrono::steady_clock;

// Maps a status code to its standard phrase; any other code falls to the placeholder, so
// status_text(299) gives "299 <unknown status code>".
std::string_view reason_phrase(uint16_t s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

ProgressEvent manifest_event(uint32_t attempt, uint64_t done) {
  // The 3 is the most attempts fetch_manifest makes, so the event reads as "attempt n of 3"
  // alongside the bytes received so far.
  return ProgressEvent{"manifest", done, 0, attempt, 3, 0.0, std::nullopt};
}

// Sets reason "http" and the numeric status so is_final can tell a retryable 5xx, 408 or 429 from
// a final client error such as 404.
CommandError status_error(uint16_t status, std::string_view patch_url) {
  CommandError e =
      CommandError::make("network", fmt::format("HTTP {} em {}manifest.vl", status_text(status), patch_url));
  e.reason = "http";
  e.http = status;
  return e;
}

// The body as it arrives on the transfer thread; read by the fetch only after the transfer has ended.
struct BodySink {
  BigString buf;
  bool too_big = false;
  bool started = false;
  Steady::time_point last_event;
};

struct AttemptOutcome {
  std::expected<BigString, CommandError> result;
  uint64_t bytes = 0;
};

Task<AttemptOutcome> attempt_once(const AppState& st, const std::shared_ptr<AppHandle>& app, uint32_t attempt,
                                  std::chrono::milliseconds limit) {
  write_progress(app, manifest_event(attempt, 0));

  // Held by shared_ptr because the callback keeps its own copy while the request is moved into the
  // client; the fetch reads the same buffer after the send returns.
  auto sink = std::make_shared<BodySink>();
  sink->buf.reserve(kManifestReserveBytes);
  HttpRequest req;
  req.url = manifest_url(st.config.patchUrl, st.clock->unix_seconds());
  req.limit = limit;
  req.error_for_status = true;
  req.on_data = [sink, app, attempt, clock = st.clock](std::string_view piece) {
    const auto now = clock->steady_now();
    // The first piece starts the 200 ms clock, so the next progress event comes 200 ms after data
    // begins rather than at once; the attempt already announced 0 bytes.
    if (!sink->started) {
      sink->started = true;
      sink->last_event = now;
    }
    sink->buf.append(piece);
    // The check comes after the append, so a body of exactly 64 MiB passes and one more byte trips
    // it; returning false makes the client stop the transfer.
    if (sink->buf.size() > kManifestMaxBytes) {
      sink->too_big = true;
      return false;
    }
    if (now - sink->last_event >= std::chrono::milliseconds(200)) {
      sink->last_event = now;
      write_progress(app, manifest_event(attempt, sink->buf.size()));
    }
    return true;
  };

  HttpClient client = st.http_list;
  HttpOutcome out = co_await client.async_send(std::move(req), asio::use_awaitable);
  // Checked before the client's outcome, because the aborted transfer also comes back as a
  // failure; it must be reported as "format" with the bytes held, not as a network error.
  if (sink->too_big)
    co_return AttemptOutcome{std::unexpected(CommandError::make("format", "manifesto grande demais")),
                             sink->buf.size()};
  if (!out) {
    const HttpError& err = out.error();
    // An error status carries no manifest bytes, so the byte count is reported as 0.
    if (err.failure.status)
      co_return AttemptOutcome{std::unexpected(status_error(*err.failure.status, st.config.patchUrl)), 0};
    co_return AttemptOutcome{std::unexpected(classify_error(err.failure, err.body_bytes)), err.body_bytes};
  }
  // Redirects are followed by the client; any other answer outside 2xx (a bare 3xx) is no manifest.
  if (out->status < 200 || out->status > 299)
    co_return AttemptOutcome{std::unexpected(status_error(out->status, st.config.patchUrl)), 0};
  const uint64_t n = sink->buf.size();
  co_return AttemptOutcome{std::move(sink->buf), n};
}

// Only network errors can be retried. A status below 500 is final unless it is 408 or 429, and a
// time-out is final once the attempt ran past timeout_is_final: with the defaults, a time-out
// after 296 s ends the fetch, while one after 10 s is retried.
bool is_final(const CommandError& e, Steady::duration attempt_took, std::chrono::milliseconds timeout_is_final) {
  if (e.code != "network") return true;
  if (e.http && *e.http < 500 && *e.http != 408 && *e.http != 429) return true;
  if (e.reason == "tempo" && attempt_took >= timeout_is_final) return true;
  return false;
}

}  // namespace

std::string status_text(uint16_t status) { return fmt::format("{} {}", status, reason_phrase(status)); }

Task<ManifestFetchResult> fetch_manifest(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                                         ManifestFetchTiming timing) {
  Clock& clock = *state->clock;
  const auto fetch_start = clock.steady_now();
  for (uint32_t attempt = 1;; ++attempt) {
    if (attempt == 2) co_await clock.sleep(kManifestWaitBefore2);
    if (attempt == 3) co_await clock.sleep(kManifestWaitBefore3);
    // An attempt's length is set against the HTTP client's limit, which runs on real time: it is measured on
    // real time too, whatever the state's clock.
    const auto attempt_start = Steady::now();
    AttemptOutcome o = co_await attempt_once(*state, app, attempt, timing.request_limit);
    if (o.result) co_return std::move(*o.result);
    // The third attempt ends the fetch whatever its error; earlier attempts end only on a final
    // error.
    if (attempt == 3 || is_final(o.result.error(), Steady::now() - attempt_start, timing.timeout_is_final)) {
      // Elapsed time is taken on the state's clock and includes the waits between attempts, unlike
      // the attempt length measured just above.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - fetch_start).count();
      co_return std::unexpected(ManifestFetchFailure{
          std::move(o.result.error()), o.bytes, std::min<uint64_t>(static_cast<uint64_t>(ms), 3'600'000), attempt});
    }
  }
}

}  // namespace vl
