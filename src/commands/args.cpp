#include "commands/args.hpp"

#include "util/json_dom.hpp"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vl {
namespace {
// The reader's position refers to the argument's own text, which the page never saw.
std::string without_position(std::string_view reason) {
  auto at = reason.rfind(" at line ");
  return std::string(at == std::string_view::npos ? reason : reason.substr(0, at));
}
}  // namespace

Args::Args(std::string_view command, std::string_view json) : command_(command) {
  if (!json::parse_document(doc_, json) || !doc_.IsObject()) doc_.SetObject();
}

const rapidjson::Value* Args::find(std::string_view key) const {
  for (auto it = doc_.MemberBegin(); it != doc_.MemberEnd(); ++it)
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key) return &it->value;
  return nullptr;
}

std::string Args::text_of(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return {buf.GetString(), buf.GetSize()};
}

std::string Args::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_, command_,
                     key);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, without_position(reason));
}

json::Result<std::optional<std::string>> Args::get_optional_text(std::string_view key) const {
  const rapidjson::Value* v = find(key);
  if (!v) return std::optional<std::string>{};
  auto r = json::from_text<std::optional<std::string>>(text_of(*v));
  if (!r) return std::unexpected(invalid(key, r.error()));
  return r;
}

Answer reject_text(std::string_view text) { return Answer{false, json::quote(text)}; }
Answer reject_error(const CommandError& e) { return Answer{false, error_to_value(e)}; }

}  // namespace vl
