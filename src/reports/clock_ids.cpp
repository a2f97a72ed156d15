#include "reports/clock_ids.hpp"

#include <array>
#include <map>
#include <mutex>

#include "app/data_dir.hpp"
#include "app/state.hpp"
#include "platform/random.hpp"
#include "platform/read_bounds.hpp"
#include "util/crypto.hpp"

namespace vl {

bool id_valido(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> id_aleatorio() {
  std::array<uint8_t, 16> b{};
  if (!platform::system_random(b)) return std::nullopt;
  return to_hex_lower(b);
}

namespace {
constexpr std::string_view kPingJson = "ping.json";
}  // namespace

std::filesystem::path ping_json_path(const std::filesystem::path& base) { return pasta_launcher(base) / kPingJson; }

Estado ler_estado(const std::filesystem::path& base) {
  auto text = read_data_file(base, kPingJson, bounds::kPingJson);
  if (!text) return {};
  auto e = json::from_text<Estado>(*text);
  return e ? *e : Estado{};
}

void gravar_estado(const std::filesystem::path& base, const Estado& e) {
  (void)write_data_file(base, kPingJson, json::to_text(e));
}

namespace {

// Ids made in this process, by game folder. The feed makes one for a latency run that stores it only when
// it reports; a lag report in between must send that id, not a second one the run would then overwrite.
std::mutex ids_lock;
std::map<std::string, std::string> ids_feitos;

std::optional<std::string> id_feito_travado(const std::filesystem::path& base) {
  const std::string key = base.lexically_normal().native();
  if (auto it = ids_feitos.find(key); it != ids_feitos.end()) return it->second;
  auto id = id_aleatorio();
  if (id) ids_feitos.emplace(key, *id);
  return id;
}

}  // namespace

std::optional<std::string> id_feito(const std::filesystem::path& base) {
  std::lock_guard g(ids_lock);
  return id_feito_travado(base);
}

std::optional<std::string> id_instalacao(const std::filesystem::path& base) {
  // One reader at a time: two reports of a fresh installation both get the one id stored.
  std::lock_guard g(ids_lock);
  Estado e = ler_estado(base);
  if (id_valido(e.id)) return e.id;
  auto id = id_feito_travado(base);
  if (!id) return std::nullopt;
  gravar_estado(base, Estado{*id, e.ultimo});
  return id;
}

std::string join_url(std::string_view report_url, std::string_view endpoint) {
  while (!report_url.empty() && report_url.back() == '/') report_url.remove_suffix(1);
  std::string out(report_url);
  out += '/';
  out += endpoint;
  return out;
}

}  // namespace vl
