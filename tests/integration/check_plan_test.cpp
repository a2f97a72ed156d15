// What check leaves for update, run in this process against a release made by vl-publish and served by
// vl-patch-server: the paths it deletes next to the files it installs.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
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

class CheckPlan : public ::testing::Test, protected test::ServedRelease {
 protected:
  void SetUp() override { ASSERT_TRUE(make_release_key(tmp.path())); }

  // Serves the release made from tmp/src and starts a state over the game folder for it.
  void publish_and_serve(test::ReleaseSpec spec) {
    auto s = ServedRelease::publish_and_serve(std::move(spec));
    ASSERT_TRUE(s) << s.error();
    state = state_for(game.path());
  }

  Result<CheckResult> check() { return run_to_completion(run_check(state, app, false)); }
  Result<CheckResult> update() { return run_to_completion(run_update(state, app)); }
  std::vector<fs::path> planned_deletes() {
    return update_state(*state).plan ? update_state(*state).plan->deletes : std::vector<fs::path>{};
  }

  TempDir tmp, game;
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

// The game opens names without regard to letter case: after a release or package changes the spelling of a
// path, or removes one spelled otherwise than the installed file, the folder holds the manifest's spelling
// alone. Links are never followed out of the folder: a link spelled otherwise goes (the link itself), and a
// link to a folder is never looked into.
TEST_F(CheckPlan, OneFileForEachPathWhateverItsLetterCase) {
  struct Case {
    const char* name;
    std::vector<GeneratedFile> before, after;
    std::vector<std::string> removed;
    std::vector<std::string> kept, gone;
    std::vector<std::string> mine = {};  // the player's own files, written before the second release
  };
  const GeneratedFile exe{"system/Game.exe", 30'000, 1};
  const std::vector<Case> cases = {
      {"a file spelled anew",
       {exe, {"data/Mapa.pak", 2000, 2}},
       {exe, {"data/mapa.pak", 2100, 3}},
       {},
       {"data/mapa.pak"},
       {"data/Mapa.pak"}},
      {"a folder spelled anew",
       {exe, {"Data/x.txt", 500, 4}, {"Data/y.txt", 600, 5}},
       {exe, {"data/x.txt", 500, 4}, {"data/y.txt", 700, 6}},
       {},
       {"data/x.txt", "data/y.txt"},
       {"Data/x.txt", "Data/y.txt"}},
      {"a removed path in other letters",
       {exe, {"data/b", 800, 7}, {"data/c", 900, 8}},
       {exe, {"data/c", 900, 8}},
       {"DATA/B"},
       {"data/c"},
       {"data/b"}},
      {"a player's own file inside a respelled folder",
       {exe, {"Data/x.txt", 500, 4}},
       {exe, {"data/x.txt", 500, 4}},
       {},
       {"data/x.txt"},
       {"Data/x.txt"},
       {"Data/notes.txt", "Data/x.txt.bak"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* sub : {"src", "out", "outside"}) fs::remove_all(tmp / sub);
    for (auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    ASSERT_TRUE(test::make_tree(tmp / "src", c.before));
    publish_and_serve({.seq = 1});
    ASSERT_TRUE(check());
    ASSERT_TRUE(update());

    // Planted: a link spelled as a release path in other letters, to a file outside, and a link to an
    // outside folder holding files spelled as release paths are.
    ASSERT_TRUE(test::write_file(tmp / "outside/file", "outside"));
    ASSERT_TRUE(test::write_file(tmp / "outside/folder/X.TXT", "outside"));
    ASSERT_TRUE(test::write_file(tmp / "outside/folder/B", "outside"));
    fs::create_directories(game / "system");
    fs::create_symlink(tmp / "outside/file", game / "system/GAME.EXE");
    fs::create_symlink(tmp / "outside/folder", game / "DATA");
    for (const auto& p : c.mine) ASSERT_TRUE(test::write_file(game / p, "mine"));

    fs::remove_all(tmp / "src");
    fs::remove_all(tmp / "out");
    ASSERT_TRUE(test::make_tree(tmp / "src", c.after));
    publish_and_serve({.version = "2", .seq = 2, .removed = c.removed});
    auto planned = check();
    ASSERT_TRUE(planned) << planned.error().detail;
    EXPECT_EQ(planned->state, "update");
    auto installed = update();
    ASSERT_TRUE(installed) << installed.error().detail;

    for (const auto& p : c.kept) EXPECT_EQ(test::read_file(game / p), test::read_file(tmp / "src" / p)) << p;
    for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(game / p))) << p;
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "system/GAME.EXE")));
    EXPECT_EQ(test::read_file(game / "system/Game.exe"), test::read_file(tmp / "src/system/Game.exe"));
    EXPECT_TRUE(fs::is_symlink(game / "DATA")) << "a link to a folder is no file of the release";
    for (const char* p : {"file", "folder/X.TXT", "folder/B"})
      EXPECT_EQ(test::read_file(tmp / "outside" / p), "outside") << p;
    for (const auto& p : c.mine) EXPECT_EQ(test::read_file(game / p), "mine") << p;

    auto again = check();
    ASSERT_TRUE(again) << again.error().detail;
    EXPECT_EQ(again->state, "ready") << "deletes planned: " << planned_deletes().size();
  }
}

// A folder can be reachable under a second spelling that is the same folder (a bind mount of "data" at
// "Data"): its files under that spelling are the release's own and stay, however the second name came
// about, also when it appeared between the check and the update. A hard link in a folder of its own is
// another entry, and goes.
TEST_F(CheckPlan, AFolderReachedUnderTwoSpellingsKeepsItsFiles) {
  struct Case {
    const char* name;
    bool bind;  // else the release's file linked (hard) into a real folder "Data"
  };
  struct Unmount {
    fs::path at;
    ~Unmount() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
  };
  for (const Case c : {Case{"a bind mount", true}, Case{"a hard link in another folder", false}}) {
    SCOPED_TRACE(c.name);
    if (c.bind && ::geteuid() != 0) {
      std::cout << "skipped " << c.name << ": a bind mount needs root\n";
      continue;
    }
    for (const char* sub : {"src", "out"}) fs::remove_all(tmp / sub);
    for (auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    ASSERT_TRUE(
        test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}, {"data/x.txt", 500, 2}, {"data/y.txt", 600, 3}}));
    publish_and_serve({.seq = 1});
    ASSERT_TRUE(check());
    ASSERT_TRUE(update());
    ASSERT_TRUE(test::write_file(game / "data/mine.txt", "mine"));

    // A stale file under the other spelling: the check plans to delete it.
    ASSERT_TRUE(test::write_file(game / "Data/x.txt", "stale"));
    ASSERT_TRUE(test::make_tree(tmp / "src", {{"data/y.txt", 700, 4}}));
    fs::remove_all(tmp / "out");
    publish_and_serve({.version = "2", .seq = 2});
    auto planned = check();
    ASSERT_TRUE(planned) << planned.error().detail;
    EXPECT_EQ(planned->state, "update");
    ASSERT_EQ(planned_deletes(), std::vector<fs::path>{game / "Data/x.txt"});

    // Then, before the update, "Data" becomes the second name.
    fs::remove_all(game / "Data");
    fs::create_directory(game / "Data");
    Unmount mounted;
    if (c.bind) {
      ASSERT_EQ(::mount((game / "data").c_str(), (game / "Data").c_str(), nullptr, MS_BIND, nullptr), 0)
          << std::strerror(errno);
      mounted.at = game / "Data";
    } else {
      fs::create_hard_link(game / "data/x.txt", game / "Data/x.txt");
    }
    auto installed = update();
    ASSERT_TRUE(installed) << installed.error().detail;
    EXPECT_EQ(installed->state, "ready");
    for (const char* p : {"data/x.txt", "data/y.txt"})
      EXPECT_EQ(test::read_file(game / p), test::read_file(tmp / "src" / p)) << p;
    EXPECT_EQ(test::read_file(game / "data/mine.txt"), "mine");
    EXPECT_EQ(fs::exists(game / "Data/x.txt"), c.bind);

    // With the second name standing, the folder stays ready: nothing is fetched again or deleted.
    for (int round = 0; round < 2; ++round) {
      auto again = check();
      ASSERT_TRUE(again) << again.error().detail;
      EXPECT_EQ(again->state, "ready") << "deletes planned: " << planned_deletes().size();
    }
  }
}

// A removal that names the folder holding the launcher's data, or that folder itself, passes over them as
// it passes over every folder.
TEST_F(CheckPlan, RemovingTheLauncherFoldersLeavesThem) {
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}}));
  publish_and_serve({.removed = {"user", "user/launcher", "USER/Launcher"}});
  auto first = check();
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_EQ(first->state, "install");
  EXPECT_TRUE(planned_deletes().empty());
  auto installed = update();
  ASSERT_TRUE(installed) << installed.error().detail;
  ASSERT_TRUE(fs::is_regular_file(game / "user/launcher/state.json"));

  auto again = check();
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(again->state, "ready");
  EXPECT_TRUE(fs::is_regular_file(game / "user/launcher/state.json"));
}

// Two chosen packages bring one path in different letter case: the later in the order wins, spelled as it
// spells it, and the earlier one's file does not stay beside it.
TEST_F(CheckPlan, ThePackageThatWinsAPathLeavesNoOtherSpellingBehind) {
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}}));
  ASSERT_TRUE(test::make_tree(tmp / "pk/um", {{"data/shared.txt", 1000, 2}}));
  ASSERT_TRUE(test::make_tree(tmp / "pk/dois", {{"data/Shared.txt", 1200, 3}}));
  ASSERT_TRUE(test::write_file(tmp / "pk/packages.json", R"({"tweaks": [{"id": "dois", "ordem": 2, "dir": "dois"},
      {"id": "um", "ordem": 1, "dir": "um"}]})"));
  publish_and_serve({.packages = tmp / "pk/packages.json"});

  ASSERT_TRUE(test::write_file(game / "user/launcher/prefs.json", R"({"tweaks":["um"]})"));
  ASSERT_TRUE(check());
  ASSERT_TRUE(update());
  ASSERT_EQ(test::read_file(game / "data/shared.txt"), test::read_file(tmp / "pk/um/data/shared.txt"));

  ASSERT_TRUE(test::write_file(game / "user/launcher/prefs.json", R"({"tweaks":["um","dois"]})"));
  auto planned = check();
  ASSERT_TRUE(planned) << planned.error().detail;
  auto installed = update();
  ASSERT_TRUE(installed) << installed.error().detail;
  EXPECT_EQ(test::read_file(game / "data/Shared.txt"), test::read_file(tmp / "pk/dois/data/Shared.txt"));
  EXPECT_FALSE(fs::exists(game / "data/shared.txt"));
  auto again = check();
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(again->state, "ready");
}

// A seed is the player's: one already there under another spelling is neither fetched again nor deleted.
TEST_F(CheckPlan, ASeedUnderAnotherSpellingStands) {
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}, {"user/Config.ini", 100, 2}}));
  ASSERT_TRUE(test::write_file(game / "user/config.ini", "mine"));
  publish_and_serve({.seed = {"user/Config.ini"}});
  auto planned = check();
  ASSERT_TRUE(planned) << planned.error().detail;
  EXPECT_EQ(planned->files, 1u) << "the game program only";
  ASSERT_TRUE(update());
  EXPECT_EQ(test::read_file(game / "user/config.ini"), "mine");
  EXPECT_FALSE(fs::exists(game / "user/Config.ini"));
}

// The check looks at the folder while the manifest is on its way; what changes in it meanwhile (here once
// that look is done, before any of it is used) is seen: nothing missing is called there, and every other
// spelling made meanwhile goes. The update then leaves each release file in place, and the next check is
// ready.
TEST_F(CheckPlan, WhatChangesWhileTheManifestArrivesIsSeen) {
  struct Case {
    const char* name;
    std::vector<GeneratedFile> release;
    std::function<void(const fs::path& game)> meanwhile;
    std::vector<std::string> gone;
  };
  const GeneratedFile exe{"system/Game.exe", 30'000, 1};
  const std::vector<Case> cases = {
      {"a file deleted",
       {exe, {"data/a.pak", 2000, 2}, {"data/b.pak", 2100, 3}},
       [](const fs::path& g) { fs::remove(g / "data/a.pak"); },
       {}},
      {"a folder renamed in letter case",
       {exe, {"Data/x.txt", 500, 4}, {"Data/y.txt", 600, 5}},
       [](const fs::path& g) { fs::rename(g / "Data", g / "DATA"); },
       {"DATA/x.txt", "DATA/y.txt"}},
      {"another spelling made",
       {exe, {"data/a.pak", 2000, 2}},
       [](const fs::path& g) { ASSERT_TRUE(test::write_file(g / "data/A.PAK", "other")); },
       {"data/A.PAK"}},
      {"another spelling made in a new folder",
       {exe, {"data/a.pak", 2000, 2}},
       [](const fs::path& g) { ASSERT_TRUE(test::write_file(g / "DATA/a.pak", "other")); },
       {"DATA/a.pak"}},
  };
  // Each case on its own: a case that fails leaves the next to run.
  auto run = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    for (const char* sub : {"src", "out"}) fs::remove_all(tmp / sub);
    for (auto& e : fs::directory_iterator(game.path())) fs::remove_all(e.path());
    ASSERT_TRUE(test::make_tree(tmp / "src", c.release));
    publish_and_serve({});
    ASSERT_TRUE(check());
    ASSERT_TRUE(update());
    auto before = check();
    ASSERT_TRUE(before) << before.error().detail;
    ASSERT_EQ(before->state, "ready");

    bool changed = false;
    const fs::path root = game.path();
    auto planned = run_to_completion(run_check(state, app, false, CheckOptions{.looked_ahead = [&] {
                                                 c.meanwhile(root);
                                                 changed = true;
                                               }}));
    ASSERT_TRUE(planned) << planned.error().detail;
    ASSERT_TRUE(changed);
    EXPECT_EQ(planned->state, "update");
    auto installed = update();
    ASSERT_TRUE(installed) << installed.error().detail;
    EXPECT_EQ(installed->state, "ready");

    for (const auto& f : c.release)
      EXPECT_EQ(test::read_file(game / f.path), test::read_file(tmp / "src" / f.path)) << f.path;
    for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(game / p))) << p;
    auto again = check();
    ASSERT_TRUE(again) << again.error().detail;
    EXPECT_EQ(again->state, "ready");
  };
  for (const auto& c : cases) run(c);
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
  EXPECT_FALSE(update_state(*state).plan);
}

}  // namespace
}  // namespace vl
