// The preference and game-settings commands through the command-line driver: real process, real files.
#include <string>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace vl {
namespace {

// Each test gets its own empty game folder and temporary folder, so nothing written by one test is
// seen by another.
class SettingsCommands : public ::testing::Test {
 protected:
  // Runs one driver process over the input lines and answers its output lines.
  std::vector<std::string> invoke(const std::string& input) {
    // TMPDIR points at the fixture's own folder, so any temporary file the driver makes lands
    // where FreshGameFolder can check that it was removed.
    auto r = test::run_process({test::tool_path("vl-invoke")},
                               {{"VL_GAME_DIR", game.path().string()}, {"TMPDIR", tmp.path().string()}}, input);
    // An EXPECT rather than an ASSERT, because this helper returns a value: a failed exit is
    // recorded, and the caller's own line-count check still reports what came out.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return test::lines_of(r.out);
  }
  // A missing file reads as the empty string, so the later find checks fail and print the text
  // instead of dereferencing an empty optional.
  std::string system_ini() const { return test::read_file(game / "user/system.ini").value_or(""); }

  test::TempDir game;
  test::TempDir tmp;
};

// With no system.ini, get_game_settings answers with exists false plus default values, and reading
// must not create anything.
TEST_F(SettingsCommands, FreshGameFolder) {
  auto lines = invoke(
      "{\"cmd\":\"get_game_settings\",\"args\":{}}\n"
      "{\"cmd\":\"get_prefs\"}\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"cmd":"get_game_settings","ok":{"exists":false,"fullScreen":false,"resolution":2,"fps":0,"uiScale":0,)"
            R"("texture":0,"showFps":true,"music":50,"effects":70,"uiHd":0,"tema":1}})");
  // The frame-rate migration ran once and recorded it.
  EXPECT_EQ(lines[1],
            R"({"cmd":"get_prefs","ok":{"locale":null,"afterLaunch":"minimize","videoInit":false,"tweaks":[],)"
            R"("crashAuto":true,"fpsFundo":true,"atalho":true,"layout":"grade","monitor":0,"organizarAuto":true,)"
            R"("fpsAutoMigrado":true}})");
  // Reading settings must not write the settings file.
  EXPECT_FALSE(std::filesystem::exists(game / "user/system.ini"));
  // The default copy was private to the call and is gone.
  EXPECT_FALSE(std::filesystem::exists(tmp / "vl-launcher-default-system.ini"));
}

// The second command reads back what the first wrote, so the answer shows the stored values rather
// than the requested ones.
TEST_F(SettingsCommands, SetGameSettingsCreatesAndWritesTheFile) {
  auto lines =
      invoke(R"({"cmd":"set_game_settings","args":{"v":{"fullScreen":true,"resolution":4,"fps":300,"uiScale":0,)"
             R"("texture":2,"showFps":false,"music":45,"effects":44}}})"
             "\n{\"cmd\":\"get_game_settings\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"cmd":"set_game_settings","ok":null})");
  // The requested fps of 300 comes back as 240, and tema, which was not sent, comes back as 0.
  EXPECT_EQ(lines[1],
            R"({"cmd":"get_game_settings","ok":{"exists":true,"fullScreen":true,"resolution":4,"fps":240,"uiScale":0,)"
            R"("texture":2,"showFps":false,"music":45,"effects":44,"uiHd":0,"tema":0}})");
  const auto text = system_ini();
  // The file uses CRLF line endings and holds uihd=-1, even though the read answer shows uiHd as
  // 0.
  EXPECT_NE(text.find("\r\nuihd=-1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\ntema=0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nfps=240\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Language]\r\nlang=pt\r\n"), std::string::npos) << text;
}

// There are four faulty requests: music missing, fullScreen given as a number, no v at all, and a
// negative monitor.
TEST_F(SettingsCommands, ArgumentFaultsAreRefusedBeforeAnyWrite) {
  auto lines = invoke(R"({"cmd":"set_game_settings","args":{"v":{"fullScreen":true,"resolution":4,"fps":0,"uiScale":0,)"
                      R"("texture":2,"showFps":false,"effects":44}}})"
                      "\n"
                      R"({"cmd":"set_game_settings","args":{"v":{"fullScreen":1,"resolution":4,"fps":0,"uiScale":0,)"
                      R"("texture":2,"showFps":false,"music":1,"effects":44}}})"
                      "\n"
                      R"({"cmd":"set_game_settings","args":{}})"
                      "\n"
                      R"({"cmd":"set_prefs","args":{"v":{"monitor":-1}}})"
                      "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      lines[0],
      R"({"cmd":"set_game_settings","err":"invalid args `v` for command `set_game_settings`: missing field `music`"})");
  // Only the prefix is pinned, because the parser's wording for a wrong type is not fixed here.
  EXPECT_TRUE(
      lines[1].starts_with(R"({"cmd":"set_game_settings","err":"invalid args `v` for command `set_game_settings`: )"))
      << lines[1];
  EXPECT_EQ(lines[2], R"({"cmd":"set_game_settings","err":"invalid args `v` for command `set_game_settings`: )"
                      R"(command set_game_settings missing required key v"})");
  EXPECT_TRUE(lines[3].starts_with(R"({"cmd":"set_prefs","err":"invalid args `v` for command `set_prefs`: )"))
      << lines[3];
  // None of the refused requests may have created the user folder.
  EXPECT_FALSE(std::filesystem::exists(game / "user"));
}

// The prefs are normalised on write: "Keep" is read back as "minimize", monitor 12 as 8, and the
// tweaks ["b","a","b","X"] as ["a","b"], with the duplicate and "X" dropped.
TEST_F(SettingsCommands, SetPrefsNormalisesAndGetPrefsReadsItBack) {
  auto lines = invoke(
      R"({"cmd":"set_prefs","args":{"v":{"afterLaunch":"Keep","locale":"en","monitor":12,"tweaks":["b","a","b","X"]}}})"
      "\n{\"cmd\":\"get_prefs\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"cmd":"set_prefs","ok":null})");
  EXPECT_EQ(lines[1],
            R"({"cmd":"get_prefs","ok":{"locale":"en","afterLaunch":"minimize","videoInit":false,"tweaks":["a","b"],)"
            R"("crashAuto":true,"fpsFundo":true,"atalho":true,"layout":"grade","monitor":8,"organizarAuto":true,)"
            R"("fpsAutoMigrado":false}})");
  // prefs.json is written with two-space indentation, and locale is its first key.
  EXPECT_TRUE(
      test::read_file(game / "user/launcher/prefs.json").value_or("").starts_with("{\n  \"locale\": \"en\",\n"));
}

TEST_F(SettingsCommands, SetGameSettingsFailureNamesTheKey) {
  // A directory standing at system.ini's path makes the write fail, and the error names the first
  // key, video.fullScreen.
  std::filesystem::create_directories(game / "user/system.ini");
  auto lines = invoke(R"({"cmd":"set_game_settings","args":{"v":{"fullScreen":true,"resolution":4,"fps":0,"uiScale":0,)"
                      R"("texture":2,"showFps":false,"music":1,"effects":44,"uiHd":1,"tema":2}}})"
                      "\n");
  ASSERT_EQ(lines.size(), 1u);
  // json::quote builds the detail string with the same escaping the driver's output uses for the
  // accented text and the path.
  EXPECT_EQ(lines[0],
            R"({"cmd":"set_game_settings","err":{"code":"disk","detail":)" +
                json::quote("não consegui gravar video.fullScreen em " + (game / "user/system.ini").string()) + "}}");
}

}  // namespace
}  // namespace vl
