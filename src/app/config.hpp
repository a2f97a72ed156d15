// The launcher configuration compiled into the program, and the local-test profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vl {

struct Links {
  std::string site, news, register_, account, ranking, shop, guides, download;
  std::optional<std::string> discord;
  std::optional<std::string> vote;
  bool operator==(const Links&) const = default;
};

struct GameCfg {
  std::string exe;                // relative to the game folder, "/" separators
  std::vector<std::string> args;  // fixed arguments, in order
  bool operator==(const GameCfg&) const = default;
};

struct Config {
  std::string name;
  bool comingSoon = false;
  std::string patchUrl;
  std::string feedUrl;
  std::string siteUrl;
  std::string reportUrl;
  Links links;
  std::string publicKey;
  GameCfg game;
};

// The local-test profile named by --local.
struct Local {
  std::string pastaJogo;
  std::string servidor;
  uint16_t porta = 0;
  bool operator==(const Local&) const = default;
};

// The configuration text chosen at build time.
std::string_view builtin_config_text();

json::Result<Config> read_config(std::string_view text);
json::Result<Local> read_local(std::string_view text);

// The profile checks, in order: server name, port, game folder. Answers the first failure's message.
std::optional<std::string> check_local(const Local& l);

// False when the key is blank or still the "COLE_AQUI" placeholder.
bool has_public_key(const Config& c);

}  // namespace vl

namespace vl::json {
template <>
struct Record<Links> {
  static constexpr std::string_view name = "Links";
  static constexpr auto fields =
      std::make_tuple(opt("site", &Links::site), opt("news", &Links::news), opt("register", &Links::register_),
                      opt("account", &Links::account), opt("ranking", &Links::ranking), opt("shop", &Links::shop),
                      opt("guides", &Links::guides), opt("download", &Links::download), opt("discord", &Links::discord),
                      opt("vote", &Links::vote));
};
template <>
struct Record<GameCfg> {
  static constexpr std::string_view name = "GameCfg";
  static constexpr auto fields = std::make_tuple(req("exe", &GameCfg::exe), opt("args", &GameCfg::args));
};
template <>
struct Record<Config> {
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::make_tuple(
      req("name", &Config::name), opt("comingSoon", &Config::comingSoon), req("patchUrl", &Config::patchUrl),
      req("feedUrl", &Config::feedUrl), req("siteUrl", &Config::siteUrl), req("reportUrl", &Config::reportUrl),
      opt("links", &Config::links), req("publicKey", &Config::publicKey), req("game", &Config::game));
};
template <>
struct Record<Local> {
  static constexpr std::string_view name = "Local";
  static constexpr auto fields = std::make_tuple(req("pastaJogo", &Local::pastaJogo), req("servidor", &Local::servidor),
                                                 req("porta", &Local::porta));
};
}  // namespace vl::json
