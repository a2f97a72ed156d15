/*
 * Reads, normalises and writes prefs.json. load_prefs reads the file within a size bound and
 * parses it, and any failure gives the defaults. save_prefs normalises first and then writes.
 * Parsing does not normalise, so a loaded Prefs may still hold values that save_prefs would
 * change.
 */
#include "shared/prefs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/data_dir.hpp"
#include "app/state.hpp"
#include "platform/read_bounds.hpp"
#include "util/text.hpp"

namespace vl {
namespace {

constexpr size_t kMaxTweaks = 64;
constexpr size_t kMaxTweakId = 32;
constexpr uint32_t kMaxMonitor = 8;

// Accepts 1 to 32 bytes of lowercase ASCII letters, digits and hyphens; "Fast-FPS" fails on its
// capitals.
bool valid_tweak_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxTweakId) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::filesystem::path prefs_path(const std::filesystem::path& base) { return pasta_launcher(base) / "prefs.json"; }

Prefs parse_prefs(std::string_view text) {
  // Text that is not valid UTF-8 gives the defaults as a whole, before the JSON reader sees it.
  if (!is_valid_utf8(text)) return Prefs{};
  auto r = json::from_text<Prefs>(text);
  return r ? std::move(*r) : Prefs{};
}

Prefs normalize_prefs(Prefs p) {
  if (p.afterLaunch != "keep" && p.afterLaunch != "close" && p.afterLaunch != "minimize") p.afterLaunch = "minimize";
  if (p.locale && *p.locale != "en" && *p.locale != "es" && *p.locale != "pt-BR") p.locale.reset();
  if (p.layout != "principal" && p.layout != "cascata" && p.layout != "grade") p.layout = "grade";
  p.monitor = std::min(p.monitor, kMaxMonitor);
  std::erase_if(p.tweaks, [](const std::string& id) { return !valid_tweak_id(id); });
  // Sorting first lets unique drop every duplicate, and the cut to 64 keeps the alphabetically
  // first ids; for example ["b","a","b"] becomes ["a","b"].
  std::sort(p.tweaks.begin(), p.tweaks.end());
  p.tweaks.erase(std::unique(p.tweaks.begin(), p.tweaks.end()), p.tweaks.end());
  if (p.tweaks.size() > kMaxTweaks) p.tweaks.resize(kMaxTweaks);
  return p;
}

std::string prefs_file_text(const Prefs& p) { return json::to_pretty_text(p); }

Prefs load_prefs(const std::filesystem::path& base) {
  auto text = read_data_file(base, "prefs.json", bounds::kPrefsJson);
  if (!text) return Prefs{};
  return parse_prefs(*text);
}

Result<void> save_prefs(const std::filesystem::path& base, const Prefs& p) {
  // Never rewritten in place: a file cut short by a full disk or a kill would read as the defaults, and the
  // next check would then take the player's packages away with the lost `tweaks`.
  if (auto r = write_data_file(base, "prefs.json", prefs_file_text(normalize_prefs(p)), "tmp"); !r)
    return std::unexpected(from_io_error(r.error()));
  return {};
}

}  // namespace vl
