/*
 * Reads a command's JSON arguments once into members, then answers per-key lookups. Errors name
 * the key and the command. The helpers at the end build the four kinds of Answer, with rejections
 * carrying both a JSON value and the original text or error.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace vl {
namespace {
// The reader's position refers to the argument's own text, which the page never saw.
std::string without_position(std::string_view reason) {
  auto at = reason.rfind(" at line ");
  return std::string(at == std::string_view::npos ? reason : reason.substr(0, at));
}
}  // namespace

Args::Args(std::string_view command, std::string_view json) : command_(command) {
  // Text that does not parse leaves members_ empty, so every key then reads as absent.
  if (auto m = json::from_text<json::Members>(json)) members_ = std::move(*m);
}

std::string Args::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_, command_,
                     key);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, without_position(reason));
}

json::Result<std::optional<std::string>> Args::get_optional_text(std::string_view key) const {
  const json::RawValue* v = members_.find(key);
  // An absent key is a success with no value, not an error; a present key must parse as text or
  // null.
  if (!v) return std::optional<std::string>{};
  auto r = json::from_text<std::optional<std::string>>(v->text);
  if (!r) return std::unexpected(invalid(key, r.error()));
  return r;
}

// The JSON half is the quoted text, and the same text is kept unquoted beside it.
Answer reject_text(std::string_view text) { return Answer{false, json::quote(text), std::string(text)}; }
Answer reject_error(const CommandError& e) { return Answer{false, error_to_value(e), e}; }
Answer answer_none() { return Answer{true, "null"}; }
Answer answer_written(std::string json) { return Answer{true, std::move(json)}; }

}  // namespace vl
