// The launcher's preferences, `prefs.json` in the launcher data folder: read leniently (anything wrong gives
// the defaults), written normalised and pretty-printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.hpp"
#include "util/json.hpp"

namespace vl {

// A default-constructed Prefs holds the defaults.
struct Prefs {
  std::optional<std::string> locale;     // "pt-BR", "en" or "es"; none until the player chooses
  std::string afterLaunch = "minimize";  // "minimize", "keep" or "close"
  bool videoInit = false;
  std::vector<std::string> tweaks;  // ids of the optional packages chosen
  bool crashAuto = true;
  bool fpsFundo = true;
  bool atalho = true;
  std::string layout = "grade";  // "grade", "cascata" or "principal"
  uint32_t monitor = 0;
  bool organizarAuto = true;
  bool fpsAutoMigrado = false;
  bool operator==(const Prefs&) const = default;
};

std::filesystem::path prefs_path(const std::filesystem::path& base);

// The whole text as Prefs; any fault in it (syntax, a wrong type, a key given twice, bytes that are not
// UTF-8) gives the defaults as a whole. Values are not normalised: each reader judges them itself.
Prefs parse_prefs(std::string_view text);
// The values save_prefs writes: unknown words back to their defaults, locale to null, monitor at most 8,
// tweak ids checked, sorted, unique and at most 64.
Prefs normalize_prefs(Prefs p);
// The file's text: two-space indentation, no line feed after the closing brace.
std::string prefs_file_text(const Prefs& p);

// Never fails: an unreadable or damaged file reads as the defaults.
Prefs load_prefs(const std::filesystem::path& base);
// Writes the normalised copy in place, creating the launcher data folder when missing.
Result<void> save_prefs(const std::filesystem::path& base, const Prefs& p);

}  // namespace vl

namespace vl::json {
template <>
struct Record<Prefs> {
  static constexpr std::string_view name = "Prefs";
  static constexpr auto fields = std::make_tuple(
      opt("locale", &Prefs::locale), opt("afterLaunch", &Prefs::afterLaunch), opt("videoInit", &Prefs::videoInit),
      opt("tweaks", &Prefs::tweaks), opt("crashAuto", &Prefs::crashAuto), opt("fpsFundo", &Prefs::fpsFundo),
      opt("atalho", &Prefs::atalho), opt("layout", &Prefs::layout), opt("monitor", &Prefs::monitor),
      opt("organizarAuto", &Prefs::organizarAuto), opt("fpsAutoMigrado", &Prefs::fpsAutoMigrado));
};
}  // namespace vl::json
