// The error value every command answers with, and the two classifications that turn platform failures
// into it: file failures (from_io_error) and HTTP client failures (classify_error).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vl {

struct CommandError {
  std::string code;                   // short keyword the page words its message from
  std::string detail;                 // Portuguese when worded here, else the platform's own text
  std::optional<std::string> reason;  // network failure class, only for network failures
  std::optional<uint16_t> http;       // HTTP status of an answer treated as a failure

  static CommandError make(std::string_view code, std::string_view detail) {
    return CommandError{std::string(code), std::string(detail), std::nullopt, std::nullopt};
  }
  bool operator==(const CommandError&) const = default;
};

template <class T>
using Result = std::expected<T, CommandError>;

// The JSON form: {"code","detail"} then "reason" and "http" only when present.
std::string error_to_value(const CommandError& e);

// An operating-system file failure: the code from the error number ("space", "in-use", "disk", "io") and
// the system's text followed by " (os error N)".
CommandError from_io_error(int os_error);
CommandError from_io_error(const std::error_code& ec);
// The same, naming the file it happened to: the classification is unchanged and the detail gains
// ": {path}" (e.g. "Permission denied (os error 13): /games/velmora/data/a.pak").
CommandError from_io_error_at(int os_error, const std::filesystem::path& path);
CommandError from_io_error_at(const std::error_code& ec, const std::filesystem::path& path);
// A file failure that carries no error number: always "io".
CommandError io_error_text(std::string_view text);

// What the HTTP client reports about a failed request; classify_error needs no more than this.
struct HttpFailure {
  std::string text;                 // the client's own text for the failure
  std::vector<std::string> causes;  // underlying causes, each the cause of the one before
  bool connect = false;             // failed while connecting
  bool timeout = false;             // a connect, read or overall time-out
  bool body = false;                // failed while reading or decoding the answer's body
  bool security = false;            // the client's own code says TLS (the secure channel or its certificate)
  std::optional<uint16_t> status;   // an error status the caller asked to treat as a failure
  int os_error = 0;                 // the socket error number, when the client had one

  // The text followed by every cause not already part of it, joined with ": ".
  std::string full_text() const;
};

// The network classification: code "network" with a failure class in `reason` (and `http` for statuses).
// `body_bytes` is the number of answer-body bytes received before the failure.
CommandError classify_error(const HttpFailure& f, uint64_t body_bytes);

}  // namespace vl
