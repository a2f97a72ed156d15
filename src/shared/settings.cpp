/*
 * Reads and writes the game's user/system.ini with one profile-file call per key, clamping each
 * value into the ranges GameSettings documents. get_game_settings runs the frame-rate migration
 * first. It then reads either the game's file or, when that is missing, a private temporary copy
 * of the default text, which it deletes on return. set_game_settings refuses while busy, creates
 * the file from the default text if needed, and writes key by key.
 */
#include "shared/settings.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "shared/prefs.hpp"
#include "platform/profile_ini.hpp"
#include "util/text.hpp"

namespace vl {
namespace {

// Each line ends in CR LF; any edit here must keep the static_assert's byte count and the header's
// stated count in step.
constexpr std::string_view kDefaultText =
    "[gameOption]\r\n"
    "cameraMode=1\r\n"
    "runMode=1\r\n"
    "helpMode=1\r\n"
    "apparel=1\r\n"
    "effect=1\r\n"
    "state=1\r\n"
    "enemynames=1\r\n"
    "showbars=1\r\n"
    "showpercentages=1\r\n"
    "showinfo=1\r\n"
    "framerate=1\r\n"
    "fps=0\r\n"
    "showmounts=1\r\n"
    "uiscale=0\r\n"
    "tema=1\r\n"
    "[video]\r\n"
    "texture=0\r\n"
    "animation=1\r\n"
    "cameraRotate=1\r\n"
    "groundMark=1\r\n"
    "depth32=0\r\n"
    "quality=0\r\n"
    "fullScreen=0\r\n"
    "resolution=2\r\n"
    "[audio]\r\n"
    "musicSound=5\r\n"
    "musicEffect=7\r\n"
    "[startOption]\r\n"
    "first=1\r\n"
    "[Language]\r\n"
    "lang=pt\r\n";
static_assert(kDefaultText.size() == 387);

const std::filesystem::path kSystemIni = std::filesystem::path("user") / "system.ini";
constexpr std::string_view kDefaultCopyName = "vl-launcher-default-system.ini";
// The frame-rate limit older launchers wrote for "automatic"; the migration turns it into 0.
constexpr int32_t kOldAutoFps = 144;

std::mutex temp_dir_lock;
std::optional<std::filesystem::path> temp_dir_override;

// 0 stands for "automatic"; any other value is held to the range the game accepts.
int32_t auto_or_clamped(int32_t v, int32_t lo, int32_t hi) { return v <= 0 ? 0 : std::clamp(v, lo, hi); }
// For example -5 gives 0 (automatic), 10 gives 30, and 500 gives 240.
int32_t clamp_fps(int32_t v) { return auto_or_clamped(v, 30, 240); }
int32_t clamp_ui_scale(int32_t v) { return auto_or_clamped(v, 100, 250); }
int32_t clamp_tema(int32_t v) { return v == 1 || v == 2 ? v : 0; }

// The game stores the HD switch as 1 on, 0 off, absent (-1) for its own default; the page uses 1, 2, 0.
int32_t ui_hd_from_file(int32_t v) { return v == 1 ? 1 : v == 0 ? 2 : 0; }
// The inverse of ui_hd_from_file: page value 2 writes "0", 1 writes "1", and 0 or anything else
// writes "-1".
std::string_view ui_hd_to_file(int32_t v) { return v == 2 ? "0" : v == 1 ? "1" : "-1"; }

std::string_view flag(bool b) { return b ? "1" : "0"; }

}  // namespace

std::string_view default_system_ini_text() { return kDefaultText; }

std::filesystem::path system_ini_path(const std::filesystem::path& base) { return base / kSystemIni; }
IniFile system_ini(const std::filesystem::path& base) { return IniFile(base, kSystemIni); }

// A missing game folder, a failed lstat or a link at the name all count as no file.
bool system_ini_exists(const std::filesystem::path& base) {
  auto dir = platform::GameDir::open(base);
  if (!dir) return false;
  auto meta = dir->lstat(kSystemIni);
  return meta && meta->kind != platform::EntryMeta::Kind::Link;
}

int32_t ini_read_int(const IniFile& file, std::string_view section, std::string_view key, int32_t def) {
  // An empty base means a file named by its full path (the temporary copy), read directly and not
  // beneath a game folder.
  if (file.base.empty()) return platform::profile_read_int(file.name, section, key, def);
  auto dir = platform::GameDir::open(file.base);
  return dir ? platform::profile_read_int(*dir, file.name, section, key, def) : def;
}

Result<void> ini_write(const IniFile& file, std::string_view section, std::string_view key, std::string_view value) {
  std::expected<void, int> r;
  if (file.base.empty()) {
    r = platform::profile_write_string(file.name, section, key, value);
  } else if (auto dir = platform::GameDir::open(file.base)) {
    r = platform::profile_write_string(*dir, file.name, section, key, value);
  } else {
    r = std::unexpected(dir.error());
  }
  // The platform error code is dropped; the message names the section, the key and the full path.
  if (!r)
    return std::unexpected(CommandError::make(
        "disk", fmt::format("não consegui gravar {}.{} em {}", section, key, lossy_utf8(file.path().native()))));
  return {};
}

Result<void> ensure_system_ini(const std::filesystem::path& base) {
  // An existing file is left as it is, whatever its text; a link at the name does not count as a
  // file, so it is replaced below.
  if (system_ini_exists(base)) return {};
  std::error_code ec;
  // Makes the game folder itself, if missing, before opening it.
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected(from_io_error(ec));
  auto dir = platform::GameDir::open(base);
  if (!dir) return std::unexpected(from_io_error_at(dir.error(), base));
  // The folder is the game's and the launcher's: a link standing in its place is replaced, never followed.
  if (auto r = dir->make_own_dirs(kSystemIni.parent_path()); !r)
    return std::unexpected(from_io_error_at(r.error(), base / kSystemIni.parent_path()));
  if (auto r = dir->write_replacing(kSystemIni, kDefaultText, "ini.tmp"); !r)
    return std::unexpected(from_io_error_at(r.error(), system_ini_path(base)));
  return {};
}

void migrate_fps(const std::filesystem::path& base) {
  Prefs prefs = load_prefs(base);
  if (prefs.fpsAutoMigrado) return;
  const auto ini = system_ini(base);
  // Only exactly 144 is changed. A missing file, or a file without the key (read as 0), leaves the
  // ini untouched, yet the flag is still set.
  if (system_ini_exists(base) && ini_read_int(ini, "gameOption", "fps", 0) == kOldAutoFps)
    (void)ini_write(ini, "gameOption", "fps", "0");
  // Set even if the ini write failed; only a failed save_prefs lets the migration run again.
  prefs.fpsAutoMigrado = true;
  (void)save_prefs(base, prefs);
}

int32_t read_tema(const std::filesystem::path& base) {
  // A missing file gives classic (1), matching tema=1 in the default text.
  if (!system_ini_exists(base)) return 1;
  return clamp_tema(ini_read_int(system_ini(base), "gameOption", "tema", 1));
}

void write_tema_default(const std::filesystem::path& base) {
  if (!system_ini_exists(base)) return;
  const auto ini = system_ini(base);
  // The -1 default tells an absent key apart from one set to 0 (dark), which is kept.
  if (ini_read_int(ini, "gameOption", "tema", -1) == -1) (void)ini_write(ini, "gameOption", "tema", "1");
}

int32_t read_volume(const IniFile& file, std::string_view coarse_key, std::string_view fine_key,
                    int32_t coarse_default) {
  // The coarse step is held to 0..10 before the comparison, so a step of 12 behaves as 10.
  const int32_t coarse = std::clamp(ini_read_int(file, "audio", coarse_key, coarse_default), 0, 10);
  const int32_t fine = ini_read_int(file, "audio", fine_key, -1);
  // The fine value counts only while it still agrees with the coarse step (the game may have changed that).
  if (fine >= 0 && fine <= 100 && (fine + 5) / 10 == coarse) return fine;
  // For example, coarse 7 with fine 68 gives (68+5)/10 = 7, which agrees, so 68 is returned. With
  // fine 85 the result is 9, which disagrees, so this returns 70; an absent fine key (-1) also
  // lands here.
  return coarse * 10;
}

Result<void> write_volume(const IniFile& file, std::string_view coarse_key, std::string_view fine_key, int32_t volume) {
  const int32_t v = std::clamp(volume, 0, 100);
  // Rounds half up to the coarse step: 65 writes 7 and 64 writes 6, the same rounding that
  // read_volume checks against.
  if (auto r = ini_write(file, "audio", coarse_key, std::to_string((v + 5) / 10)); !r) return r;
  return ini_write(file, "audio", fine_key, std::to_string(v));
}

GameSettings get_game_settings(const std::filesystem::path& base) {
  migrate_fps(base);
  GameSettings g;
  IniFile file = system_ini(base);
  std::optional<std::filesystem::path> copy;
  g.exists = system_ini_exists(base);
  if (!g.exists) {
    // A missing file reads as the default text; the game folder itself stays untouched. The copy is a
    // private file of its own, made new (never opened through a name another user of the shared temporary
    // folder could have planted as a link) and removed once read. Without a temporary folder the missing
    // file is read, which gives the mapping's own defaults.
    if (auto dir = system_temp_dir(); !dir.empty()) {
      // The copy replaces `file` only when it was written. Otherwise `file` still names the
      // missing game ini, and every read gets its default.
      if (auto made = platform::write_private_temp_file(dir, kDefaultCopyName, kDefaultText)) {
        file = IniFile(*made);
        copy = *made;
      }
    }
  }
  // Removes the temporary copy on every return path, after all reads below; `copy` stays empty
  // when the game's own file is read.
  struct Removal {
    std::optional<std::filesystem::path>& p;
    ~Removal() {
      if (p) (void)platform::remove_file(*p);
    }
  } removal{copy};
  g.fullScreen = ini_read_int(file, "video", "fullScreen", 0) != 0;
  // Each read is clamped, so a hand-edited file cannot put values outside the ranges GameSettings
  // documents.
  g.resolution = std::clamp(ini_read_int(file, "video", "resolution", 2), 0, 5);
  g.fps = clamp_fps(ini_read_int(file, "gameOption", "fps", 0));
  g.uiScale = clamp_ui_scale(ini_read_int(file, "gameOption", "uiscale", 0));
  g.texture = std::clamp(ini_read_int(file, "video", "texture", 0), 0, 2);
  g.showFps = ini_read_int(file, "gameOption", "framerate", 0) != 0;
  g.music = read_volume(file, "musicSound", "musicVolume", 5);
  g.effects = read_volume(file, "musicEffect", "effectVolume", 7);
  // The -1 default makes an absent key read as 0 (not set).
  g.uiHd = ui_hd_from_file(ini_read_int(file, "gameOption", "uihd", -1));
  g.tema = clamp_tema(ini_read_int(file, "gameOption", "tema", 1));
  return g;
}

Result<void> set_game_settings(const AppState& s, const GameSettings& v) {
  // The flag is checked only once, at the start; nothing here stops an update that begins partway
  // through the writes.
  if (s.update_ctl.busy.load()) return std::unexpected(CommandError::make("busy", "espere a atualização terminar"));
  // Writes go to the game's own file, so it is created from the default text first when missing.
  if (auto r = ensure_system_ini(s.root); !r) return r;
  const auto file = system_ini(s.root);
  if (auto r = ini_write(file, "video", "fullScreen", flag(v.fullScreen)); !r) return r;
  if (auto r = ini_write(file, "video", "resolution", std::to_string(std::clamp(v.resolution, 0, 5))); !r) return r;
  if (auto r = ini_write(file, "video", "texture", std::to_string(std::clamp(v.texture, 0, 2))); !r) return r;
  if (auto r = ini_write(file, "gameOption", "fps", std::to_string(clamp_fps(v.fps))); !r) return r;
  if (auto r = ini_write(file, "gameOption", "uiscale", std::to_string(clamp_ui_scale(v.uiScale))); !r) return r;
  if (auto r = ini_write(file, "gameOption", "framerate", flag(v.showFps)); !r) return r;
  if (auto r = write_volume(file, "musicSound", "musicVolume", v.music); !r) return r;
  if (auto r = write_volume(file, "musicEffect", "effectVolume", v.effects); !r) return r;
  if (auto r = ini_write(file, "gameOption", "uihd", ui_hd_to_file(v.uiHd)); !r) return r;
  return ini_write(file, "gameOption", "tema", std::to_string(clamp_tema(v.tema)));
}

std::filesystem::path system_temp_dir() {
  {
    std::lock_guard lock(temp_dir_lock);
    if (temp_dir_override) return *temp_dir_override;
  }
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  // A failed system query gives an empty path, which get_game_settings treats as having no
  // temporary folder.
  return ec ? std::filesystem::path() : dir;
}

void set_system_temp_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(temp_dir_lock);
  temp_dir_override = std::move(dir);
}

}  // namespace vl
