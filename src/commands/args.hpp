// The argument layer of the command boundary: typed reads of the page's argument object by key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "util/json.hpp"

namespace vl {

class Args {
 public:
  // An argument text that is not a JSON object reads as an object without members.
  explicit Args(std::string_view command, std::string_view json);

  // Reads the member `key` as T. The error is the whole rejection text
  // "invalid args `key` for command `cmd`: reason".
  template <class T>
  json::Result<T> get(std::string_view key) const {
    const json::RawValue* v = members_.find(key);
    if (!v) return std::unexpected(missing(key));
    auto r = json::from_text<T>(v->text);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return r;
  }

  // Optional text: a missing key is the same as null.
  json::Result<std::optional<std::string>> get_optional_text(std::string_view key) const;

 private:
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  json::Members members_;
};

// Rejection answer carrying a plain text (the argument layer's failures).
Answer reject_text(std::string_view text);
// Rejection answer carrying a CommandError.
Answer reject_error(const CommandError& e);

// The answer of a command that gives back nothing: null.
Answer answer_none();

// The answer of a value, written compactly by its record writer.
template <class T>
Answer answer_value(const T& v) {
  return Answer{true, json::to_text(v)};
}

// The answer of a value its body wrote already (a record the body keeps to itself): the text as it stands.
Answer answer_written(std::string json);

// The answer of a body: its value written compactly, null for nothing, or its error.
template <class T>
Answer answer_of(const Result<T>& r) {
  if (!r) return reject_error(r.error());
  if constexpr (std::is_void_v<T>)
    return answer_none();
  else
    return answer_value(*r);
}

}  // namespace vl
