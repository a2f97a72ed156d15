// The game client's own settings file, `user/system.ini` under the game folder: the default text the
// launcher writes when the game has none, the options the settings dialog edits, and the few keys the
// launcher keeps right before launches. Every read and write is one profile-file call, so the game's other
// sections and keys stay as the game wrote them. No lock guards the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/errors.hpp"
#include "app/state.hpp"
#include "util/json.hpp"

namespace vl {

// The text written when the file is missing: 387 ASCII bytes, 32 lines, each ending in CR LF.
std::string_view default_system_ini_text();

// An INI file: the game's own, named relative to the game folder and reached beneath it, never through a
// link (a link on the way reads as a missing file, a write replaces a link at the name); or a file named
// by its full path alone (the private default copy).
struct IniFile {
  std::filesystem::path base;  // the game folder; empty for a file named by its path
  std::filesystem::path name;
  IniFile(std::filesystem::path full) : name(std::move(full)) {}  // NOLINT: a path names a file by itself
  IniFile(std::filesystem::path b, std::filesystem::path n) : base(std::move(b)), name(std::move(n)) {}
  std::filesystem::path path() const { return base.empty() ? name : base / name; }
};

std::filesystem::path system_ini_path(const std::filesystem::path& base);
IniFile system_ini(const std::filesystem::path& base);
// A file stands at the name (a link there does not count: it is no settings file of the game's).
bool system_ini_exists(const std::filesystem::path& base);

// One value read as the game reads it; `def` for an absent key or an unreadable file. Never fails.
int32_t ini_read_int(const IniFile& file, std::string_view section, std::string_view key, int32_t def);
// One value written; a failure is "disk" with "não consegui gravar <section>.<key> em <file>".
Result<void> ini_write(const IniFile& file, std::string_view section, std::string_view key, std::string_view value);

// Creates the file, and its folders, with the default text when it is missing; leaves an existing one alone.
Result<void> ensure_system_ini(const std::filesystem::path& base);

// The one-time frame-rate migration: a frame-rate limit of exactly 144 becomes automatic (0), and the
// preference `fpsAutoMigrado` records that the file was looked at. Failures are swallowed.
void migrate_fps(const std::filesystem::path& base);

// The interface theme: 0 dark, 1 classic, 2 the alternate theme; 1 when the file is missing.
int32_t read_tema(const std::filesystem::path& base);
// Before a launch: an existing file without a theme key gets the classic theme. Failures are swallowed.
void write_tema_default(const std::filesystem::path& base);

// A volume 0..100 from the coarse step (0..10, in section "audio") and the fine percentage beside it.
int32_t read_volume(const IniFile& file, std::string_view coarse_key, std::string_view fine_key,
                    int32_t coarse_default);
// Writes the coarse step, then the percentage; the first failure is answered.
Result<void> write_volume(const IniFile& file, std::string_view coarse_key, std::string_view fine_key, int32_t volume);

// The options the settings dialog edits.
struct GameSettings {
  bool exists = false;  // the file was there when read; ignored when written
  bool fullScreen = false;
  int32_t resolution = 0;  // 0..5
  int32_t fps = 0;         // 0 (automatic) or 30..240
  int32_t uiScale = 0;     // 0 (automatic) or 100..250
  int32_t texture = 0;     // 0..2
  bool showFps = false;
  int32_t music = 0;    // 0..100
  int32_t effects = 0;  // 0..100
  int32_t uiHd = 0;     // 1 on, 2 off, 0 not set
  int32_t tema = 0;     // 0 dark, 1 classic, 2 alternate
  bool operator==(const GameSettings&) const = default;
};

// Runs the frame-rate migration, then reads the options; a missing file reads as the default text, taken
// from a copy in the system's temporary folder (the game folder is not touched).
GameSettings get_game_settings(const std::filesystem::path& base);
// Refused with "busy" while a check or an update holds the busy flag; otherwise creates the file when
// missing and writes every option, stopping at the first failure (the keys before it stay written).
Result<void> set_game_settings(const AppState& s, const GameSettings& v);

// The system's temporary folder, which holds the default copy; empty when the system names none. Tests point
// it elsewhere; nullopt restores the system's own.
std::filesystem::path system_temp_dir();
void set_system_temp_dir(std::optional<std::filesystem::path> dir);

}  // namespace vl

namespace vl::json {
template <>
struct Record<GameSettings> {
  static constexpr std::string_view name = "GameSettings";
  static constexpr auto fields = std::make_tuple(
      opt("exists", &GameSettings::exists), req("fullScreen", &GameSettings::fullScreen),
      req("resolution", &GameSettings::resolution), req("fps", &GameSettings::fps),
      req("uiScale", &GameSettings::uiScale), req("texture", &GameSettings::texture),
      req("showFps", &GameSettings::showFps), req("music", &GameSettings::music),
      req("effects", &GameSettings::effects), opt("uiHd", &GameSettings::uiHd), opt("tema", &GameSettings::tema));
};
}  // namespace vl::json
