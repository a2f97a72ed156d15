/*
 * Tests for the code that keeps the game's settings file: its default text, creating it only when
 * missing, reading with clamping, the coarse and fine volume keys, writing in place, refusing
 * writes while busy, error codes, the one-time frame-rate migration, the theme key, and links
 * planted in the game folder. Each test works on its own game folder and reads raw keys back
 * through the profile calls to check what reached the file. The fixture points the module's
 * temporary folder at a private one for each test and clears it afterwards.
 */
#include "shared/settings.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shared/prefs.hpp"
#include "platform/files.hpp"
#include "platform/profile_ini.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

// The game's defaults, line by line, as the game client itself writes them.
constexpr std::string_view kDefaultLines[] = {
    "[gameOption]", "cameraMode=1", "runMode=1",     "helpMode=1",    "apparel=1",
    "effect=1",     "state=1",      "enemynames=1",  "showbars=1",    "showpercentages=1",
    "showinfo=1",   "framerate=1",  "fps=0",         "showmounts=1",  "uiscale=0",
    "tema=1",       "[video]",      "texture=0",     "animation=1",   "cameraRotate=1",
    "groundMark=1", "depth32=0",    "quality=0",     "fullScreen=0",  "resolution=2",
    "[audio]",      "musicSound=5", "musicEffect=7", "[startOption]", "first=1",
    "[Language]",   "lang=pt",
};

// Each entry gets CRLF, the last one included, so the 32 entries give 32 CR and 32 LF characters,
// as the first test counts.
std::string default_text_from_lines() {
  std::string s;
  // The parenthesised append returns s, so the second append also lands on s.
  for (auto l : kDefaultLines) (s += l) += "\r\n";
  return s;
}

// A folder for the default copy, so tests never touch the machine's own temporary folder.
class Settings : public ::testing::Test {
 protected:
  // The temporary folder is redirected so the default-copy test can show it stays empty. TearDown
  // resets it to nullopt so no later test points at this fixture's deleted folder.
  void SetUp() override { set_system_temp_dir(tmp.path()); }
  void TearDown() override { set_system_temp_dir(std::nullopt); }

  std::filesystem::path ini() const { return system_ini_path(game.path()); }
  // Reads the stored integer without the module's clamping. -999 marks a key that is absent.
  int32_t raw(std::string_view section, std::string_view key) const {
    return platform::profile_read_int(ini(), section, key, -999);
  }
  void write_ini(std::string_view text) const { test::write_file(ini(), text); }

  // Each call builds a fresh AppState with an empty config and two HTTP clients. The setter needs
  // it because it checks update_ctl.busy.
  std::shared_ptr<AppState> state() const {
    return std::make_shared<AppState>(Config{}, game.path(), std::nullopt, *HttpClient::create(HttpSettings{}),
                                      *HttpClient::create(HttpSettings{}));
  }

  test::TempDir game;
  test::TempDir tmp;
};

// Every value is in range, so a write followed by a read returns it unchanged. showFps false is
// stored as framerate=0, and uiHd 0 as uihd=-1.
GameSettings sample() {
  GameSettings v;
  v.fullScreen = true;
  v.resolution = 3;
  v.fps = 60;
  v.uiScale = 125;
  v.texture = 1;
  v.showFps = false;
  v.music = 45;
  v.effects = 44;
  v.uiHd = 0;
  v.tema = 2;
  return v;
}

// The path is game/user/system.ini, under the game folder itself.
TEST_F(Settings, DefaultTextIsTheGamesOwn) {
  const auto text = default_system_ini_text();
  EXPECT_EQ(text.size(), 387u);
  EXPECT_EQ(text, default_text_from_lines());
  EXPECT_EQ(std::ranges::count(text, '\n'), 32);
  EXPECT_EQ(std::ranges::count(text, '\r'), 32);
  EXPECT_EQ(system_ini_path(game.path()), game.path() / "user" / "system.ini");
}

// Three stages: a missing file is created with the defaults, an existing file is left byte for
// byte, and a regular file named "user" makes creation fail with code "io" and an OS error number
// in the detail.
TEST_F(Settings, EnsureCreatesOnlyAMissingFile) {
  ASSERT_TRUE(ensure_system_ini(game.path()));
  EXPECT_EQ(test::read_file(ini()), default_system_ini_text());

  write_ini("[gameOption]\r\nfps=90\r\n");
  ASSERT_TRUE(ensure_system_ini(game.path()));
  EXPECT_EQ(test::read_file(ini()), "[gameOption]\r\nfps=90\r\n");

  test::TempDir other;
  test::write_file(other / "user", "a file where the folder belongs");
  auto r = ensure_system_ini(other.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "io");
  EXPECT_NE(r.error().detail.find("(os error "), std::string::npos) << r.error().detail;
}

TEST_F(Settings, MissingFileReadsAsTheDefaultsWithoutCreatingIt) {
  // The migration is marked done beforehand, so this read shows only the missing-file behaviour.
  Prefs migrated;
  migrated.fpsAutoMigrado = true;
  ASSERT_TRUE(save_prefs(game.path(), migrated));

  // Music 50 and effects 70 come from the default steps musicSound=5 and musicEffect=7, times ten.
  // showFps is true here because the defaults hold framerate=1.
  GameSettings want;
  want.exists = false;
  want.fullScreen = false;
  want.resolution = 2;
  want.fps = 0;
  want.uiScale = 0;
  want.texture = 0;
  want.showFps = true;
  want.music = 50;
  want.effects = 70;
  want.uiHd = 0;
  want.tema = 1;
  EXPECT_EQ(get_game_settings(game.path()), want);
  EXPECT_FALSE(std::filesystem::exists(game / "user/system.ini"));
  // The default copy is a private file of the call's own, gone afterwards.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // Whatever another user plants in the shared temporary folder is neither read nor written through.
  const auto victim = tmp / "victim";
  // A link with the default copy's name points at a file outside. The read must still give the
  // defaults and leave that file unchanged.
  test::write_file(victim, "[video]\r\nfullScreen=1\r\n");
  std::filesystem::create_symlink(victim, tmp / "vl-launcher-default-system.ini");
  EXPECT_EQ(get_game_settings(game.path()), want);
  EXPECT_EQ(test::read_file(victim), "[video]\r\nfullScreen=1\r\n");
}

// Positional initialisers follow the field order exists, fullScreen, resolution, fps, uiScale,
// texture, showFps, music, effects, uiHd, tema. Ranges seen here: resolution 0..5, texture 0..2,
// fps 0 or 30..240, uiScale 0 or 100..250. uihd=0 reads as 2, and tema outside 0..2 reads as 0. In
// an existing file a missing framerate key reads as false.
TEST_F(Settings, ReadingClampsEveryField) {
  const struct {
    const char* name;
    std::string text;
    GameSettings want;
  } cases[] = {
      {"empty sections give the read defaults",
       "[gameOption]\r\n",
       {.exists = true, .resolution = 2, .music = 50, .effects = 70, .uiHd = 0, .tema = 1}},
      {"values in range",
       "[video]\r\nfullScreen=1\r\nresolution=5\r\ntexture=2\r\n[gameOption]\r\nfps=144\r\nuiscale=150\r\n"
       "framerate=1\r\nuihd=1\r\ntema=2\r\n[audio]\r\nmusicSound=10\r\nmusicVolume=100\r\nmusicEffect=0\r\n"
       "effectVolume=4\r\n",
       {true, true, 5, 144, 150, 2, true, 100, 4, 1, 2}},
      {"values out of range",
       "[video]\r\nfullScreen=-3\r\nresolution=9\r\ntexture=7\r\n[gameOption]\r\nfps=10\r\nuiscale=50\r\n"
       "framerate=2\r\nuihd=0\r\ntema=3\r\n[audio]\r\nmusicSound=11\r\nmusicEffect=-2\r\n",
       {true, true, 5, 30, 100, 2, true, 100, 0, 2, 0}},
      {"values beyond the other end",
       "[video]\r\nresolution=-1\r\ntexture=-1\r\n[gameOption]\r\nfps=300\r\nuiscale=300\r\nuihd=5\r\ntema=-1\r\n",
       {true, false, 0, 240, 250, 0, false, 50, 70, 0, 0}},
      {"negative frame rate and scale are automatic",
       "[gameOption]\r\nfps=-5\r\nuiscale=-100\r\n",
       {.exists = true, .resolution = 2, .fps = 0, .uiScale = 0, .music = 50, .effects = 70, .tema = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_ini(c.text);
    // The migration flag is saved on each pass, so the fps=144 case is not rewritten to 0 before
    // it is read.
    Prefs migrated;
    migrated.fpsAutoMigrado = true;
    ASSERT_TRUE(save_prefs(game.path(), migrated));
    EXPECT_EQ(get_game_settings(game.path()), c.want);
  }
}

// On reading, the fine value counts only if rounding it to a tenth gives the stored step. Example:
// step 5 with fine 47 gives 47, but step 6 with fine 47 gives 60. The result always lies in
// 0..100, and a missing step takes the default argument.
TEST_F(Settings, VolumeRule) {
  const struct {
    const char* text;
    int32_t want;
  } reads[] = {
      {"musicSound=5\r\nmusicVolume=47\r\n", 47},  // the fine value agrees with the step
      {"musicSound=6\r\nmusicVolume=47\r\n", 60},  // the game changed the step since
      {"musicSound=5\r\n", 50},                    // no fine value
      {"musicVolume=47\r\n", 47},                  // step absent: its default 5 agrees
      {"musicSound=0\r\nmusicVolume=4\r\n", 4},
      {"musicSound=1\r\nmusicVolume=5\r\n", 5},
      {"musicSound=10\r\nmusicVolume=100\r\n", 100},
      {"musicSound=10\r\nmusicVolume=101\r\n", 100},  // fine out of range
      {"musicSound=-4\r\nmusicVolume=-1\r\n", 0},
      {"musicSound=99\r\n", 100},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.text);
    write_ini(std::string("[audio]\r\n") + c.text);
    EXPECT_EQ(read_volume(ini(), "musicSound", "musicVolume", 5), c.want);
  }

  // On writing, the volume is clamped to 0..100 and stored whole as the fine value. The step is
  // the value divided by ten with halves rounded up: 45 gives 5, 44 gives 4, 5 gives 1.
  const struct {
    int32_t volume, coarse, fine;
  } writes[] = {{45, 5, 45}, {44, 4, 44}, {150, 10, 100}, {-3, 0, 0}, {0, 0, 0}, {100, 10, 100}, {5, 1, 5}};
  for (const auto& c : writes) {
    SCOPED_TRACE(c.volume);
    write_ini("[audio]\r\n");
    ASSERT_TRUE(write_volume(ini(), "musicEffect", "effectVolume", c.volume));
    EXPECT_EQ(raw("audio", "musicEffect"), c.coarse);
    EXPECT_EQ(raw("audio", "effectVolume"), c.fine);
    // Reading back after a write gives the clamped volume, so the two keys always agree.
    EXPECT_EQ(read_volume(ini(), "musicEffect", "effectVolume", 7), std::clamp(c.volume, 0, 100));
  }
}

// With no file present, the setter first writes the defaults and then changes lines in place. Keys
// the defaults lack are appended at the end of their own section.
TEST_F(Settings, SetWritesEveryOptionInPlace) {
  auto s = state();
  ASSERT_TRUE(set_game_settings(*s, sample()));
  std::string want = default_text_from_lines();
  auto swap = [&](std::string_view from, std::string_view to) {
    auto at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, from.size(), to);
  };
  swap("fullScreen=0\r\n", "fullScreen=1\r\n");
  swap("resolution=2\r\n", "resolution=3\r\n");
  swap("texture=0\r\n", "texture=1\r\n");
  swap("fps=0\r\n", "fps=60\r\n");
  swap("uiscale=0\r\n", "uiscale=125\r\n");
  swap("framerate=1\r\n", "framerate=0\r\n");
  // 45 still rounds to step 5, so musicSound keeps its line. 44 rounds to 4, replacing the default
  // 7.
  swap("musicSound=5\r\nmusicEffect=7\r\n", "musicSound=5\r\nmusicEffect=4\r\nmusicVolume=45\r\neffectVolume=44\r\n");
  swap("tema=1\r\n", "tema=2\r\nuihd=-1\r\n");
  EXPECT_EQ(test::read_file(ini()), want);

  // After the write the file exists, so exists reads true.
  GameSettings back = sample();
  back.exists = true;
  EXPECT_EQ(get_game_settings(game.path()), back);
}

// Out-of-range input is clamped before it is stored: resolution 8 becomes 5 and fps 10 becomes 30.
// A key the module does not know stays first in its section.
TEST_F(Settings, SetClampsAndMapsWhatItWrites) {
  auto s = state();
  write_ini("[gameOption]\r\nkeep=me\r\n");
  GameSettings v;  // uiHd and tema as the page leaves them when absent: 0
  v.fullScreen = false;
  v.resolution = 8;
  v.texture = -1;
  v.fps = 10;
  v.uiScale = 300;
  v.showFps = true;
  v.music = 150;
  v.effects = -3;
  ASSERT_TRUE(set_game_settings(*s, v));
  EXPECT_EQ(raw("video", "fullScreen"), 0);
  EXPECT_EQ(raw("video", "resolution"), 5);
  EXPECT_EQ(raw("video", "texture"), 0);
  EXPECT_EQ(raw("gameOption", "fps"), 30);
  EXPECT_EQ(raw("gameOption", "uiscale"), 250);
  EXPECT_EQ(raw("gameOption", "framerate"), 1);
  EXPECT_EQ(raw("audio", "musicSound"), 10);
  EXPECT_EQ(raw("audio", "musicVolume"), 100);
  EXPECT_EQ(raw("audio", "musicEffect"), 0);
  EXPECT_EQ(raw("audio", "effectVolume"), 0);
  EXPECT_EQ(raw("gameOption", "uihd"), -1);
  EXPECT_EQ(raw("gameOption", "tema"), 0);
  EXPECT_TRUE(test::read_file(ini()).value_or("").starts_with("[gameOption]\r\nkeep=me\r\n"));

  // uiHd is stored as 0 to -1, 1 to 1, 2 to 0, and any other value to -1. Reading maps these back
  // to 0, 1, 2 and 0. A tema of 3 is stored as 0.
  const struct { int32_t given, stored, read; } hd[] = {{0, -1, 0}, {1, 1, 1}, {2, 0, 2}, {7, -1, 0}};
  for (const auto& c : hd) {
    SCOPED_TRACE(c.given);
    v.uiHd = c.given;
    v.tema = c.given == 7 ? 3 : c.given;
    ASSERT_TRUE(set_game_settings(*s, v));
    EXPECT_EQ(raw("gameOption", "uihd"), c.stored);
    EXPECT_EQ(get_game_settings(game.path()).uiHd, c.read);
    EXPECT_EQ(raw("gameOption", "tema"), c.given == 7 ? 0 : c.given);
  }
}

// While busy the call fails before any disk work, so no user folder is made and an existing file
// is left untouched. Clearing the flag lets the same call succeed.
TEST_F(Settings, SetIsRefusedWhileBusy) {
  auto s = state();
  s->update_ctl.busy = true;
  auto r = set_game_settings(*s, sample());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CommandError::make("busy", "espere a atualização terminar"));
  EXPECT_FALSE(std::filesystem::exists(game / "user"));

  write_ini("[video]\r\nfullScreen=0\r\n");
  EXPECT_FALSE(set_game_settings(*s, sample()).has_value());
  EXPECT_EQ(test::read_file(ini()), "[video]\r\nfullScreen=0\r\n");

  s->update_ctl.busy = false;
  EXPECT_TRUE(set_game_settings(*s, sample()).has_value());
}

// With a directory at the file's path, the first key tried, video.fullScreen, names the failure
// with code "disk". When the folder cannot be created, the code is "io".
TEST_F(Settings, SetReportsTheKeyItCouldNotWrite) {
  auto s = state();
  std::filesystem::create_directories(ini());  // there, but no file a profile call can write
  auto r = set_game_settings(*s, sample());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "disk");
  EXPECT_EQ(r.error().detail, "não consegui gravar video.fullScreen em " + ini().string());

  test::TempDir other;
  test::write_file(other / "user", "a file where the folder belongs");
  // The second state reuses the first state's HTTP clients.
  auto s2 = std::make_shared<AppState>(Config{}, other.path(), std::nullopt, s->http, s->http_list);
  auto r2 = set_game_settings(*s2, sample());
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().code, "io");  // creating the file failed, classified
}

TEST_F(Settings, FrameRateMigrationRunsOnce) {
  // With the flag unset, the first read rewrites fps=144 to 0, keeps the other keys and sets the
  // flag. Later reads leave 144 alone.
  write_ini("[gameOption]\r\nfps=144\r\ntema=1\r\n");
  EXPECT_EQ(get_game_settings(game.path()).fps, 0);
  EXPECT_EQ(test::read_file(ini()), "[gameOption]\r\nfps=0\r\ntema=1\r\n");
  EXPECT_TRUE(load_prefs(game.path()).fpsAutoMigrado);

  write_ini("[gameOption]\r\nfps=144\r\n");  // the player chose 144 in the game afterwards
  EXPECT_EQ(get_game_settings(game.path()).fps, 144);
  migrate_fps(game.path());
  EXPECT_EQ(raw("gameOption", "fps"), 144);
}

TEST_F(Settings, FrameRateMigrationLooksOnlyAt144) {
  // Only exactly 144 is rewritten, yet the flag is spent after looking at any other value.
  write_ini("[gameOption]\r\nfps=143\r\n");
  migrate_fps(game.path());
  EXPECT_EQ(raw("gameOption", "fps"), 143);
  EXPECT_TRUE(load_prefs(game.path()).fpsAutoMigrado);
}

TEST_F(Settings, FrameRateMigrationIsSpentEvenWithoutTheFile) {
  // The migration spends its flag even with no settings file, creates none, and keeps the other
  // saved preferences.
  Prefs p;
  p.afterLaunch = "keep";
  ASSERT_TRUE(save_prefs(game.path(), p));
  migrate_fps(game.path());
  EXPECT_FALSE(std::filesystem::exists(ini()));
  p.fpsAutoMigrado = true;
  EXPECT_EQ(load_prefs(game.path()), p);  // the other preferences survive

  write_ini("[gameOption]\r\nfps=144\r\n");
  migrate_fps(game.path());
  EXPECT_EQ(raw("gameOption", "fps"), 144);
}

TEST_F(Settings, Theme) {
  // A missing file reads as theme 1, and the default writer then creates nothing.
  EXPECT_EQ(read_tema(game.path()), 1);
  write_tema_default(game.path());
  EXPECT_FALSE(std::filesystem::exists(ini()));  // left to ensure_system_ini, whose text holds tema=1

  // In these cases the launch default sets 1 where the key is missing or negative. It leaves 0, 2
  // and the out-of-range 3 as stored, even though 3 reads as 0.
  const struct {
    const char* text;
    int32_t tema;
    int32_t after_default;  // the key once the launch default ran
  } cases[] = {
      {"[gameOption]\r\n", 1, 1},           {"[gameOption]\r\ntema=2\r\n", 2, 2},  {"[gameOption]\r\ntema=0\r\n", 0, 0},
      {"[gameOption]\r\ntema=3\r\n", 0, 3}, {"[gameOption]\r\ntema=-1\r\n", 0, 1}, {"[video]\r\n", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_ini(c.text);
    EXPECT_EQ(read_tema(game.path()), c.tema);
    write_tema_default(game.path());
    EXPECT_EQ(raw("gameOption", "tema"), c.after_default);
  }
}

TEST_F(Settings, LanguageWriteKeepsTheRest) {
  // Only the lang line changes; every other byte of the default text stays.
  ASSERT_TRUE(ensure_system_ini(game.path()));
  ASSERT_TRUE(ini_write(ini(), "Language", "lang", "en"));
  std::string want = default_text_from_lines();
  want.replace(want.find("lang=pt"), 7, "lang=en");
  EXPECT_EQ(test::read_file(ini()), want);
}

// The settings file lies in the game folder: a link planted at "user" or at the file itself is never a
// way out of it. Reads find no file there; a write replaces the link and leaves its target alone.
TEST_F(Settings, PlantedLinksAreReplacedNeverFollowed) {
  const std::string outside_text = "[gameOption]\r\nfps=77\r\ntema=2\r\n";
  for (const char* at : {"user", "user/system.ini"}) {
    SCOPED_TRACE(at);
    test::TempDir g, out;
    test::write_file(out.path() / "system.ini", outside_text);
    std::filesystem::create_directories((g.path() / at).parent_path());
    // When the link is at "user" it points at the outside folder; when it is at the file it points
    // at the outside file.
    std::filesystem::create_symlink(std::string(at) == "user" ? out.path() : out.path() / "system.ini", g.path() / at);
    auto s = std::make_shared<AppState>(Config{}, g.path(), std::nullopt, *HttpClient::create(HttpSettings{}),
                                        *HttpClient::create(HttpSettings{}));

    // Reads treat the linked path as absent and give the defaults.
    const GameSettings read = get_game_settings(g.path());
    EXPECT_FALSE(read.exists);
    EXPECT_EQ(read.fps, 0);
    EXPECT_EQ(read_tema(g.path()), 1);
    // The write replaces the link with a real entry, leaves the outside file's text as it was, and
    // stores the sample's fps 60 and theme 2.
    ASSERT_TRUE(set_game_settings(*s, sample()));
    EXPECT_EQ(platform::read_file(out.path() / "system.ini", 1 << 20).value_or(""), outside_text);
    EXPECT_FALSE(std::filesystem::is_symlink(g.path() / at));
    EXPECT_EQ(platform::profile_read_int(system_ini_path(g.path()), "gameOption", "fps", -1), 60);
    EXPECT_EQ(get_game_settings(g.path()).tema, 2);
  }
}

}  // namespace
}  // namespace vl
