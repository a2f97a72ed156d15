// Updates over game folders whose shape is not the one the release expects: links planted inside the folder
// (which must never lead a write, a permission change or a deletion out of it), and releases that turn a
// file into a folder or a folder into a file.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/publish.hpp"
#include "util/crypto.hpp"
#include "support/update_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::test;

using UpdateLayout = UpdateFixture;

// Every regular file under `root` with its content's digest, and every link with its target; links are
// not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink())
      out[fs::relative(e.path(), root).string()] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[fs::relative(e.path(), root).string()] = vl::sha256_hex(*read_file(e.path()));
  }
  return out;
}

TEST_F(UpdateLayout, LinksInTheGameFolderAreReplacedAndNeverFollowed) {
  make_tree(dir / "v1", {{"system/Game.exe", 20'000, 1},
                         {"data/a.pak", 30'000, 2},
                         {"data/b.pak", 3000, 3, true},
                         {"conf/settings.bin", 500, 4, true}});
  publish_and_serve(dir / "v1", "1.0", 1,
                    ReleaseSpec{.removed = {"data/old.txt", "conf/linked.txt", "conf/dangling.txt"}});

  // Outside the game folder: a folder, a read-only file and a file a staging name points at.
  const fs::path out = dir / "outside";
  write_file(out / "data/old.txt", "keep me");
  write_file(out / "data/a.pak", "not the game's");
  write_file(out / "ro.bin", "read-only");
  ::chmod((out / "ro.bin").c_str(), 0444);
  write_file(out / "victim.exe", "victim");
  write_file(out / "linked.txt", "a removed name links here");
  const auto before = snapshot(out);

  fs::create_directories(dir / "game/conf");
  fs::create_directories(dir / "game/system");
  fs::create_directory_symlink(out / "data", dir / "game/data");
  fs::create_symlink(out / "ro.bin", dir / "game/conf/settings.bin");
  fs::create_symlink(out / "victim.exe", dir / "game/system/Game.exe.vlnew");
  // Links at removed names: deleted themselves, whether they point at a file or nowhere.
  fs::create_symlink(out / "linked.txt", dir / "game/conf/linked.txt");
  fs::create_symlink(out / "nothing-here", dir / "game/conf/dangling.txt");

  auto [c, u] = check_and_update();
  EXPECT_EQ(state_of(c), "install") << c;
  EXPECT_EQ(state_of(u), "ready") << u;

  EXPECT_EQ(snapshot(out), before) << "nothing outside the game folder was written or deleted";
  struct stat st {};
  ASSERT_EQ(::stat((out / "ro.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "no permission was changed through a link";

  for (const char* p : {"data", "conf/settings.bin", "system/Game.exe"})
    EXPECT_FALSE(fs::is_symlink(dir / "game" / p)) << p;
  for (const char* p : {"system/Game.exe.vlnew", "conf/linked.txt", "conf/dangling.txt"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "game" / p))) << p;
  expect_same_tree(dir / "v1", dir / "game");

  auto l = launcher();
  l->send("check", R"({"full":true})");
  EXPECT_EQ(state_of(l->answer("check")), "ready");
}

TEST_F(UpdateLayout, AFileBecomesAFolderAndAFolderAFile) {
  make_tree(dir / "v1", {{"system/Game.exe", 20'000, 1},
                         {"data/maps", 4000, 2, true},
                         {"data/ui/a.pak", 3000, 3, true},
                         {"data/ui/deep/b.pak", 3000, 4, true}});
  publish_and_serve(dir / "v1", "1.0", 1);
  auto [c, u] = check_and_update();
  ASSERT_EQ(state_of(u), "ready") << u;

  make_tree(dir / "v2",
            {{"system/Game.exe", 20'000, 1}, {"data/maps/a.map", 5000, 5, true}, {"data/ui", 6000, 6, true}});
  publish_and_serve(dir / "v2", "2.0", 2, ReleaseSpec{.removed = {"data/maps", "data/ui/a.pak", "data/ui/deep/b.pak"}});

  // A file of the player's own inside the old folder: the folder is not the launcher's to delete, so the
  // update stops, naming the place, and the player's file stays.
  write_file(dir / "game/data/ui/mine.txt", "player's");
  std::tie(c, u) = check_and_update();
  EXPECT_EQ(state_of(c), "update") << c;
  EXPECT_EQ(error_code_of(u), "io") << u;
  EXPECT_NE(u.find((dir / "game/data/ui").string()), std::string::npos) << u;
  EXPECT_EQ(*read_file(dir / "game/data/ui/mine.txt"), "player's");

  // Once it is gone, the repair goes through and stays done.
  fs::remove(dir / "game/data/ui/mine.txt");
  std::tie(c, u) = check_and_update();
  EXPECT_EQ(state_of(u), "ready") << u;
  EXPECT_TRUE(fs::is_directory(dir / "game/data/maps"));
  EXPECT_TRUE(fs::is_regular_file(dir / "game/data/ui"));
  expect_same_tree(dir / "v2", dir / "game");

  auto l = launcher();
  l->send("check", R"({"full":true})");
  c = l->answer("check");
  EXPECT_EQ(state_of(c), "ready") << c;
}

}  // namespace
