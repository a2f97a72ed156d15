/*
 * Turns platform file failures and HTTP client failures into CommandError values. A file error
 * takes its code from the platform's classification of the error number and its detail from the
 * system text with " (os error N)" appended; the _at forms only append the path. A network failure
 * gets code "network" and a reason chosen by tests in a fixed order: the HTTP status first, then
 * the os error numbers found in the detail text, keywords in its lower-cased text, and the
 * client's flags together with how many body bytes arrived.
 */
#include "app/errors.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "app/errors_json.hpp"

namespace vl {

std::string error_to_value(const CommandError& e) { return json::to_text(e); }

// Any classification not named in the switch keeps "io"; e.g. os_error 13 with system text T gives
// the detail "T (os error 13)" whatever code is chosen.
CommandError from_io_error(int os_error) {
  using platform::FileFailure;
  const char* code = "io";
  switch (platform::classify_file_error(os_error)) {
    case FileFailure::Space: code = "space"; break;
    case FileFailure::InUse: code = "in-use"; break;
    case FileFailure::Disk: code = "disk"; break;
    case FileFailure::Other: break;
  }
  return CommandError::make(code, fmt::format("{} (os error {})", platform::os_error_message(os_error), os_error));
}

CommandError from_io_error(const std::error_code& ec) {
  // Only codes of the system or generic category hold an OS error number to classify; a code of
  // any other category becomes a plain "io" error worded by its own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return from_io_error(ec.value());
  return io_error_text(ec.message());
}

CommandError from_io_error_at(int os_error, const std::filesystem::path& path) {
  CommandError e = from_io_error(os_error);
  e.detail += fmt::format(": {}", path.string());
  return e;
}

CommandError from_io_error_at(const std::error_code& ec, const std::filesystem::path& path) {
  CommandError e = from_io_error(ec);
  e.detail += fmt::format(": {}", path.string());
  return e;
}

CommandError io_error_text(std::string_view text) { return CommandError::make("io", text); }

// A cause is skipped when it is empty or its text already appears anywhere in what has been built
// so far; e.g. text "send failed" with causes "dns error: x" and "x" gives "send failed: dns
// error: x".
std::string HttpFailure::full_text() const {
  std::string out = text;
  for (const auto& c : causes) {
    if (c.empty() || out.find(c) != std::string::npos) continue;
    out += ": ";
    out += c;
  }
  return out;
}

namespace {

// Every number that follows "os error " in the text (an optional leading "-", then ASCII digits).
std::vector<int64_t> os_error_numbers(std::string_view s) {
  std::vector<int64_t> out;
  constexpr std::string_view mark = "os error ";
  size_t at = 0;
  while ((at = s.find(mark, at)) != std::string_view::npos) {
    size_t i = at + mark.size();
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::string_view run = s.substr(start, i - start);
    // A mark followed by no digits, or by a lone "-", yields nothing; "os error -5" yields -5.
    if (!run.empty() && run != "-") {
      int64_t v = 0;
      bool neg = run[0] == '-';
      bool fits = true;
      for (char c : run.substr(neg ? 1 : 0)) {
        int d = c - '0';
        // The overflow test runs before each digit, so a run too long for int64_t is dropped whole
        // rather than wrapped; a negative value accumulates downward, so INT64_MIN itself still
        // fits.
        if (neg ? v < (INT64_MIN + d) / 10 : v > (INT64_MAX - d) / 10) {
          fits = false;
          break;
        }
        v = v * 10 + (neg ? -d : d);
      }
      if (fits) out.push_back(v);
    }
    at = i;
  }
  return out;
}

}  // namespace

CommandError classify_error(const HttpFailure& f, uint64_t body_bytes) {
  CommandError e = CommandError::make("network", f.full_text());
  // A failure that carries a status is an HTTP answer: its reason is "http", the status is copied,
  // and no other test runs.
  if (f.status) {
    e.reason = "http";
    e.http = *f.status;
    return e;
  }
  // Keywords are matched on a lower-cased copy, while the numbers are read from the detail itself.
  std::string lower = e.detail;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto n = os_error_numbers(e.detail);
  auto holds = [&](auto pred) { return std::any_of(n.begin(), n.end(), pred); };
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };

  // The client's TLS codes stand for the system's security facility here: their texts (a protocol version
  // refused, a signature scheme the peer may not use) often name none of the words.
  const bool cert =
      f.security ||
      holds([](int64_t v) { return (v >= -2146893824 && v <= -2146828289) || platform::is_security_error(v); }) ||
      has("certificate") || has("schannel") || has("handshake") || has("revocation");
  const bool reset = holds(platform::is_connection_reset_error);
  const bool aborted = holds(platform::is_connection_aborted_error);

  // The first matching test wins, so name resolution outranks certificates and both outrank
  // blocking. A reset or abort with no body bytes counts as "bloqueado"; the same reset after some
  // body arrived falls through and ends as "conexao", "tempo" or "interrompido" by the flags;
  // nothing matching leaves "outro".
  const char* reason = "outro";
  if (holds(platform::is_name_resolution_error) || has("dns error") || has("failed to lookup"))
    reason = "dns";
  else if (cert)
    reason = "certificado";
  else if (holds(platform::is_access_refused_error))
    reason = "bloqueado";
  else if (reset && body_bytes == 0)
    reason = "bloqueado";
  else if (!reset && aborted && body_bytes == 0)
    reason = "bloqueado";
  else if (f.connect)
    reason = "conexao";
  else if (f.timeout)
    reason = "tempo";
  else if (f.body)
    reason = "interrompido";
  else if (reset || aborted)
    reason = "interrompido";
  e.reason = reason;
  return e;
}

}  // namespace vl
