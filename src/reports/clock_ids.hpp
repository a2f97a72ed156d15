// What every report of the launcher shares: the installation id kept in ping.json and the report addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/version.hpp"
#include "util/json.hpp"

namespace vl {

inline constexpr std::string_view VERSAO_LAUNCHER = LAUNCHER_VERSION;

// The content of ping.json.
struct Estado {
  std::string id;
  uint64_t ultimo = 0;  // Unix seconds at which the service last took a latency report
};

// 32 lower-case hexadecimal digits.
bool id_valido(std::string_view id);
// 16 bytes of the system's random source as 32 lower-case hexadecimal digits; none when the source fails.
std::optional<std::string> id_aleatorio();

// "ping.json" in the data folder of the game folder `base`, reached beneath it and never through a link.
std::filesystem::path ping_json_path(const std::filesystem::path& base);
// Missing, unreadable, reached only through a link or not an Estado: id "" and ultimo 0.
Estado ler_estado(const std::filesystem::path& base);
// Creates the folder with its parents; failures are ignored.
void gravar_estado(const std::filesystem::path& base, const Estado& e);

// The installation id of ping.json, stored when it has none valid; none when no id can be made. An id is
// made once per game folder and process: every later caller gets that same id (see id_feito), so reports
// sent before and after it reaches ping.json carry one id.
std::optional<std::string> id_instalacao(const std::filesystem::path& base);
// The id this process made for `base` while ping.json held none valid, made now when there is none yet;
// not stored (the latency run stores it when it reports, id_instalacao when another report needs it).
std::optional<std::string> id_feito(const std::filesystem::path& base);

// The address of a report endpoint: the report address without its trailing "/", then "/", then the name.
std::string join_url(std::string_view report_url, std::string_view endpoint);

}  // namespace vl

namespace vl::json {
template <>
struct Record<Estado> {
  static constexpr std::string_view name = "Estado";
  static constexpr auto fields = std::make_tuple(opt("id", &Estado::id), opt("ultimo", &Estado::ultimo));
};
}  // namespace vl::json
