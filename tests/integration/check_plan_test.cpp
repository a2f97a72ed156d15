// What check leaves for update, run in this process against a release made by vl-publish and served by
// vl-patch-server: the paths it deletes next to the files it installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "support/recording_app.hpp"
#include "update/check.hpp"
#include "update/update.hpp"
#include "util/crypto.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::GeneratedFile;
using test::TempDir;

using vl::test::RecordingApp;

class CheckPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    key = test::make_signing_key(tmp / "release.key");
    ASSERT_TRUE(key);
  }

  void publish_and_serve(test::ReleaseSpec spec) {
    spec.key_file = key->file;
    spec.from = tmp / "src";
    spec.out = tmp / "out";
    auto s = vl::test::publish_and_serve(spec);
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    Config c;
    c.patchUrl = server->url();
    c.publicKey = key->public_key;
    c.game.exe = "system/Game.exe";
    auto http = HttpClient::create(HttpSettings{});
    ASSERT_TRUE(http);
    state = std::make_shared<AppState>(c, game.path(), std::nullopt, *http, *http);
  }

  Result<CheckResult> check() { return run_to_completion(run_check(state, app, false)); }
  Result<CheckResult> update() { return run_to_completion(run_update(state, app)); }
  std::vector<fs::path> planned_deletes() {
    return state->update_ctl.plan ? state->update_ctl.plan->deletes : std::vector<fs::path>{};
  }

  TempDir tmp, game;
  std::optional<test::SigningKey> key;
  std::unique_ptr<test::PatchServer> server;
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app = std::make_shared<RecordingApp>();
};

// A file the game's settings drop by its tag, which a chosen package brings back at the same path (in
// either letter case): installed once, never deleted, and the next check is ready.
TEST_F(CheckPlan, APathAChosenPackageSuppliesIsNeverDeleted) {
  for (const std::string package_path : {"data/ui/classico.pak", "Data/UI/Classico.pak"}) {
    SCOPED_TRACE(package_path);
    for (const char* sub : {"src", "out", "pk"}) fs::remove_all(tmp / sub);
    for (auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}, {"data/ui/classico.pak", 2000, 2}}));
    ASSERT_TRUE(test::make_tree(tmp / "pk/ceu", {{package_path, 3000, 3}}));
    ASSERT_TRUE(test::write_file(tmp / "pk/packages.json", R"({"tags": {"data/ui/classico.pak": "classico"},
        "tweaks": [{"id": "ceu", "ordem": 1, "dir": "ceu"}]})"));
    // The modern theme drops the tagged file; the package is chosen.
    ASSERT_TRUE(test::write_file(game / "user/system.ini", "[gameOption]\r\ntema=0\r\n"));
    ASSERT_TRUE(test::write_file(game / "user/launcher/prefs.json", R"({"tweaks":["ceu"]})"));
    publish_and_serve({.packages = tmp / "pk/packages.json"});

    auto first = check();
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_EQ(first->state, "install");
    auto installed = update();
    ASSERT_TRUE(installed) << installed.error().detail;
    const fs::path file = game / package_path;
    ASSERT_TRUE(fs::exists(file));

    auto second = check();
    ASSERT_TRUE(second) << second.error().detail;
    EXPECT_EQ(second->state, "ready") << "deletes planned: " << planned_deletes().size();
    EXPECT_EQ(test::read_file(file), test::read_file(tmp / "pk/ceu" / package_path));
  }
}

// A seed the manifest also lists as removed is the player's to keep: deleting it would only bring it back
// as a fresh seed on the next update.
TEST_F(CheckPlan, ASeedListedAsRemovedStays) {
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}, {"user/config.ini", 100, 2}}));
  publish_and_serve({.removed = {"user/config.ini"}, .seed = {"user/config.ini"}});
  auto first = check();
  ASSERT_TRUE(first) << first.error().detail;
  auto installed = update();
  ASSERT_TRUE(installed) << installed.error().detail;
  ASSERT_TRUE(test::write_file(game / "user/config.ini", "mine"));

  auto second = check();
  ASSERT_TRUE(second) << second.error().detail;
  EXPECT_EQ(second->state, "ready") << "deletes planned: " << planned_deletes().size();
  EXPECT_EQ(test::read_file(game / "user/config.ini"), "mine");
}

// The longest name part the path rules take installs for real (its replacement sibling included); one
// byte more is refused by the check, naming the path, before anything is fetched.
TEST_F(CheckPlan, LongestNamePartInstallsAndOneMoreIsRefused) {
  const std::string longest = "data/" + std::string(249, 'n');
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 3000, 1}, {longest, 100, 2}}));
  publish_and_serve({});
  ASSERT_TRUE(check());
  auto installed = update();
  ASSERT_TRUE(installed) << installed.error().detail;
  EXPECT_EQ(test::read_file(game / longest), test::read_file(tmp / "src" / longest));

  const std::string too_long = "data/" + std::string(250, 'n');
  const std::string json = R"({"format":1,"seq":2,"version":"2","files":[{"p":")" + too_long + R"(","s":1,"h":")" +
                           std::string(64, 'a') + R"(","z":1}]})";
  ASSERT_TRUE(test::write_signed_manifest(tmp / "out", json, key->file));
  auto refused = check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CommandError::make("bad-path", "caminho recusado no manifesto: " + too_long));
}

// The last step writes the hash cache; when that fails the check says so, naming the file, and does not
// call the folder ready.
TEST_F(CheckPlan, ACacheThatCannotBeWrittenEndsTheCheck) {
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}, {"data/a.pak", 2000, 2}}));
  publish_and_serve({});
  ASSERT_TRUE(check());
  ASSERT_TRUE(update());
  const fs::path cache = game / "user/launcher/cache.json";
  fs::remove(cache);
  fs::create_directories(cache / "x");

  auto failed = check();
  ASSERT_FALSE(failed) << failed->state;
  EXPECT_EQ(failed.error().code, "io");
  EXPECT_NE(failed.error().detail.find(cache.string()), std::string::npos) << failed.error().detail;
  EXPECT_FALSE(state->update_ctl.plan);
}

}  // namespace
}  // namespace vl
