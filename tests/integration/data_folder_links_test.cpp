// The launcher's own folder inside the game folder ("user/launcher": the install state, the hash cache,
// the downloads) is reached beneath the game folder and never through a link: with a link planted at the
// folder, above it, at its download folder, at one of its files, at a seed file or at the game's program,
// a check and an update reach their usual answers and nothing outside the game folder is read as the
// launcher's, written or deleted. Run in this process against a release made by vl-publish
// and served by vl-patch-server, with the kernel's beneath-resolving open and with the folder-by-folder walk.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/game_dir.hpp"
#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "support/recording_app.hpp"
#include "update/check.hpp"
#include "update/update.hpp"
#include "util/crypto.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using vl::test::RecordingApp;

// Every file under `root` with its content's digest and every link with its target, links not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = sha256_hex(*test::read_file(e.path()));
    else
      out[rel] = "folder";
  }
  return out;
}

// No part of `rel` beneath `root` is a link.
bool real_path(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  for (const auto& part : rel) {
    at /= part;
    if (fs::is_symlink(at)) return false;
  }
  return fs::exists(at);
}

class DataFolderLinks : public testing::TestWithParam<bool>, protected test::ServedRelease {
 protected:
  void SetUp() override {
    platform::game_dir_resolve_stepwise_for_tests(GetParam());
    ASSERT_TRUE(make_release_key(tmp.path()));
    ASSERT_TRUE(test::make_tree(
        tmp / "src", {{"system/Game.exe", 30'000, 1}, {"data/a.pak", 40'000, 2}, {"user/config.ini", 100, 3}}));
    auto s = publish_and_serve({.removed = {"data/old.txt"}, .seed = {"user/config.ini"}});
    ASSERT_TRUE(s) << s.error();
  }
  void TearDown() override { platform::game_dir_resolve_stepwise_for_tests(false); }

  TempDir tmp;
  std::shared_ptr<AppHandle> app = std::make_shared<RecordingApp>();
};

TEST_P(DataFolderLinks, ALinkPlantedOnTheWayIsReplacedAndNeverFollowed) {
  struct Case {
    const char* at;      // where the link stands in the game folder
    const char* target;  // what it points at, in the outside folder
  };
  const Case cases[] = {
      {"user", ""},
      {"user/launcher", "launcher"},
      {"user/launcher/tmp", "launcher/tmp"},
      {"user/launcher/state.json", "launcher/state.json"},
      {"user/launcher/cache.json", "launcher/cache.json"},
      {"user/config.ini", "config.ini"},
      {"system/Game.exe", "Game.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    TempDir world;
    const fs::path game = world / "game", out = world / "outside";
    // Outside: what a data folder holds, claiming another version, plus a download and a seed's name.
    ASSERT_TRUE(test::write_file(out / "launcher/state.json", R"({"version":"9.9","seq":99,"installed":true})"));
    ASSERT_TRUE(test::write_file(out / "launcher/cache.json", "{}"));
    ASSERT_TRUE(test::write_file(out / "launcher/tmp/keep.bin", "keep"));
    ASSERT_TRUE(test::write_file(out / "config.ini", "outside"));
    ASSERT_TRUE(test::write_file(out / "Game.exe", "another program"));
    ASSERT_TRUE(test::write_file(game / "data/old.txt", "old"));
    fs::create_directories((game / c.at).parent_path());
    fs::create_symlink(out / c.target, game / c.at);
    const auto before = snapshot(out);

    auto state = state_for(game);
    auto first = run_to_completion(run_check(state, app, false));
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_EQ(first->state, "install");
    EXPECT_NE(first->localVersion, "9.9") << "the state was read through the link";
    auto updated = run_to_completion(run_update(state, app));
    ASSERT_TRUE(updated) << updated.error().detail;
    EXPECT_EQ(updated->state, "ready");

    EXPECT_EQ(snapshot(out), before) << "nothing outside the game folder was written or deleted";
    for (const char* p : {"user/launcher/state.json", "user/launcher/cache.json", "user/config.ini", "system/Game.exe"})
      EXPECT_TRUE(real_path(game, p)) << p;
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "user/launcher/tmp"))) << "the downloads are cleared";
    EXPECT_FALSE(fs::exists(game / "data/old.txt"));
    EXPECT_EQ(test::read_file(game / "user/config.ini"), test::read_file(tmp / "src/user/config.ini"));

    auto again = run_to_completion(run_check(state, app, false));
    ASSERT_TRUE(again) << again.error().detail;
    EXPECT_EQ(again->state, "ready");
    EXPECT_EQ(again->localVersion, "1.0.0");
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, DataFolderLinks, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FolderByFolder" : "Beneath"; });

}  // namespace
}  // namespace vl
