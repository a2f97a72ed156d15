/*
 * Parses configuration and local-profile text through the JSON record descriptions, and checks a
 * local profile field by field, stopping at the first failure.
 */
#include "app/config.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "util/text.hpp"

namespace vl {

json::Result<Config> read_config(std::string_view text) { return json::from_text<Config>(text); }
json::Result<Local> read_local(std::string_view text) { return json::from_text<Local>(text); }

std::optional<std::string> check_local(const Local& l) {
  auto host_char = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  // The server name must be 1 to 253 characters, each a letter, digit, hyphen or dot; port 0 is
  // refused.
  bool host_ok = !l.servidor.empty() && l.servidor.size() <= 253;
  for (unsigned char c : l.servidor) host_ok = host_ok && host_char(c);
  if (!host_ok) return fmt::format("servidor inválido: {}", l.servidor);
  if (l.porta == 0) return std::string("porta inválida");
  // The game folder must be an absolute path naming an existing directory.
  if (!platform::is_absolute_path(l.pastaJogo) || !platform::is_directory(l.pastaJogo))
    return fmt::format("a pasta do jogo não existe: {}", l.pastaJogo);
  return std::nullopt;
}

bool has_public_key(const Config& c) {
  if (trim_ascii(c.publicKey).empty()) return false;
  return !c.publicKey.starts_with("COLE_AQUI");
}

}  // namespace vl
