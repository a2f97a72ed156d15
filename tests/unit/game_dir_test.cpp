// Game files are written, replaced, hashed and deleted beneath the game folder only: links planted in it
// are replaced or refused, never followed out of it. Every case runs with the kernel's beneath-resolving
// open and with the folder-by-folder walk that kernels without it get.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/game_dir.hpp"
#include "support/temp_dir.hpp"
#include "update/install.hpp"
#include "update/scan.hpp"
#include "util/crypto.hpp"

namespace {

using namespace vl;
namespace fs = std::filesystem;
using test::TempDir;

std::string compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

FileEntry entry_for(std::string p, std::string_view data, std::string_view z) {
  return FileEntry{std::move(p), data.size(), sha256_hex(data), z.size(), std::nullopt, std::nullopt};
}

// The error of a failed call, 0 for success.
template <class T>
int err_of(const std::expected<T, int>& r) {
  return r ? 0 : r.error();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class LinksInTheGameFolder : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::game_dir_resolve_stepwise_for_tests(GetParam());
    fs::create_directories(game);
    fs::create_directories(outside);
    ASSERT_TRUE(test::write_file(tmp / "obj.zst", z));
  }
  void TearDown() override { platform::game_dir_resolve_stepwise_for_tests(false); }

  TempDir root, tmp;
  fs::path game = root / "game";
  fs::path outside = root / "outside";
  const std::string data = "the game's own bytes";
  const std::string z = compress(data);
};

TEST_P(LinksInTheGameFolder, AFolderLinkIsNoWayOut) {
  ASSERT_TRUE(test::write_file(outside / "old.txt", "keep"));
  ASSERT_TRUE(test::write_file(outside / "a.bin", data));
  fs::create_directory_symlink(outside, game / "data");

  // Installing beneath it is refused, naming the place, and nothing lands outside.
  auto r = install_object_task(game, tmp / "obj.zst", {entry_for("data/a.bin", data, z)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::make("io", "Not a directory (os error 20): " + (game / "data").string()));
  EXPECT_FALSE(fs::exists(outside / "a.bin.vlnew"));

  // The scan does not vouch for a file reached through it, even one with the right content.
  auto quick = quick_check_task(game, {entry_for("data/a.bin", data, z)}, {}, false);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->to_fetch.size(), 1u);
  EXPECT_TRUE(quick->jobs.empty());

  auto dir = platform::GameDir::open(game);
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->unlink("data/old.txt"));
  EXPECT_FALSE(dir->open_read("data/old.txt"));
  EXPECT_FALSE(dir->create_file("data/new.txt"));
  EXPECT_FALSE(dir->lstat("data/old.txt"));
  EXPECT_EQ(dir->open_read("../outside/old.txt").error(), EXDEV);
  EXPECT_FALSE(dir->relative(root / "outside" / "old.txt"));
  EXPECT_EQ(test::read_file(outside / "old.txt"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 2) << "nothing new outside";

  // The link itself is the folder's to delete.
  EXPECT_TRUE(dir->unlink("data"));
  EXPECT_TRUE(fs::exists(outside / "old.txt"));
}

TEST_P(LinksInTheGameFolder, LinksAtTheTargetAndTheStagingNameAreReplacedAsLinks) {
  ASSERT_TRUE(test::write_file(outside / "ro.bin", "read-only"));
  ::chmod((outside / "ro.bin").c_str(), 0444);
  ASSERT_TRUE(test::write_file(outside / "victim", "victim"));
  fs::create_directories(game / "system");
  fs::create_symlink(outside / "ro.bin", game / "system/Game.exe");
  fs::create_symlink(outside / "victim", game / "system/Game.exe.vlnew");
  fs::create_symlink(outside / "victim", game / "system/copy.exe.vlnew");
  fs::create_symlink(outside / "victim", game / "system/.vl-teste-gravacao");

  auto r = install_object_task(game, tmp / "obj.zst",
                               {entry_for("system/Game.exe", data, z), entry_for("system/copy.exe", data, z)});
  ASSERT_TRUE(r) << r.error().detail;
  for (const char* p : {"system/Game.exe", "system/copy.exe"}) {
    EXPECT_FALSE(fs::is_symlink(game / p)) << p;
    EXPECT_EQ(test::read_file(game / p), data) << p;
  }
  EXPECT_EQ(test::read_file(outside / "ro.bin"), "read-only");
  EXPECT_EQ(mode_of(outside / "ro.bin"), 0444u) << "no permission changed through a link";
  EXPECT_EQ(test::read_file(outside / "victim"), "victim");

  // A file link to something outside is only ever read as "not a game file".
  fs::create_symlink(outside / "ro.bin", game / "system/other.exe");
  auto dir = platform::GameDir::open(game);
  EXPECT_TRUE(dir->clear_read_only("system/other.exe")) << "a link is left as it is";
  EXPECT_EQ(mode_of(outside / "ro.bin"), 0444u);
  EXPECT_EQ(dir->lstat("system/other.exe")->kind, platform::EntryMeta::Kind::Link);
}

// The launcher's own files: read as missing through a link, written by replacing the link (keeping a real
// file's mode), their folders made in place of links, and removed without entering a linked folder.
TEST_P(LinksInTheGameFolder, TheLaunchersOwnFilesReplaceLinksAndNeverFollowThem) {
  ASSERT_TRUE(test::write_file(outside / "f.json", "outside"));
  ASSERT_TRUE(test::write_file(outside / "sub/keep", "keep"));
  fs::create_directory_symlink(outside, game / "user");
  auto dir = platform::GameDir::open(game);
  ASSERT_TRUE(dir);

  EXPECT_FALSE(dir->read_all("user/f.json")) << "a linked folder reads as nothing";
  EXPECT_EQ(err_of(dir->make_own_dirs("user/launcher/tmp")), 0);
  EXPECT_FALSE(fs::is_symlink(game / "user"));
  ASSERT_TRUE(fs::is_directory(game / "user/launcher/tmp"));

  const fs::path f = "user/launcher/f.json";
  fs::create_symlink(outside / "f.json", game / f);
  fs::create_symlink(outside / "f.json", game / "user/launcher/f.tmp");
  EXPECT_EQ(err_of(dir->read_all(f)), ELOOP);
  ASSERT_TRUE(dir->write_replacing(f, "mine", "tmp"));
  EXPECT_FALSE(fs::is_symlink(game / f));
  EXPECT_EQ(dir->read_all(f).value_or(""), "mine");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "user/launcher/f.tmp")));
  ::chmod((game / f).c_str(), 0600);
  ASSERT_TRUE(dir->write_replacing(f, "again", "tmp"));
  EXPECT_EQ(mode_of(game / f), 0600u) << "a real file keeps its mode";

  // A file where a folder must be is the player's: it stays, and the folder is refused.
  ASSERT_TRUE(test::write_file(game / "user/launcher/crash", "a file"));
  EXPECT_EQ(err_of(dir->make_own_dirs("user/launcher/crash/x")), ENOTDIR);

  fs::create_directory_symlink(outside / "sub", game / "user/launcher/tmp/linked");
  EXPECT_TRUE(dir->remove_tree("user/launcher/tmp"));
  EXPECT_FALSE(fs::exists(game / "user/launcher/tmp"));
  EXPECT_TRUE(dir->remove_tree("user/launcher/tmp")) << "already gone";

  EXPECT_EQ(test::read_file(outside / "f.json"), "outside");
  EXPECT_EQ(test::read_file(outside / "sub/keep"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Resolution, LinksInTheGameFolder, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FolderByFolder" : "Beneath"; });

// The folders of one install: made once, the same handle given again, and refused where a link or a file
// stands in the way, with nothing made through the link; a refusal is not remembered.
TEST(GameDirFolders, MadeOnceAndNeverThroughALink) {
  TempDir root;
  const fs::path game = root / "game", outside = root / "outside";
  fs::create_directories(game);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, game / "linked");
  ASSERT_TRUE(test::write_file(game / "file", "x"));
  auto dir = platform::GameDir::open(game);
  ASSERT_TRUE(dir);
  platform::GameDirFolders folders(*dir);

  auto abc = folders.made("a/b/c");
  ASSERT_TRUE(abc);
  EXPECT_TRUE(fs::is_directory(game / "a/b/c"));
  EXPECT_EQ(folders.made("a/b/c").value_or(-1), *abc);
  EXPECT_TRUE(folders.made(""));
  EXPECT_EQ(err_of(folders.made("../x")), EXDEV);

  EXPECT_EQ(err_of(folders.made("linked/x")), ENOTDIR);
  EXPECT_EQ(err_of(folders.made("linked")), ENOTDIR);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(err_of(folders.made("file/x")), ENOTDIR);
  fs::remove(game / "file");
  ASSERT_TRUE(folders.made("file/x"));
  EXPECT_TRUE(fs::is_directory(game / "file/x"));

  // A file made in a handed-out folder; a stale one at its name goes first, a link there is not written
  // through.
  ASSERT_TRUE(test::write_file(outside / "victim", "victim"));
  fs::create_symlink(outside / "victim", game / "a/b/c/n.vlnew");
  auto f = platform::GameDirFolders::create_in(*abc, "n.vlnew");
  ASSERT_TRUE(f);
  ASSERT_EQ(::write(f->get(), "new", 3), 3);
  auto meta = platform::GameDirFolders::meta_of(f->get());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 3u);
  EXPECT_EQ(meta->kind, platform::EntryMeta::Kind::File);
  *f = platform::FileHandle();
  EXPECT_TRUE(platform::GameDirFolders::rename_in(*abc, "n.vlnew", "n"));
  EXPECT_EQ(test::read_file(game / "a/b/c/n"), "new");
  EXPECT_EQ(test::read_file(outside / "victim"), "victim");
}

// A real refusal from the file system names the file it was refused for.
TEST(GameFolderErrors, AReadOnlyVolumeNamesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir root, tmp;
  const fs::path game = root / "game";
  fs::create_directories(game);
  ASSERT_EQ(::mount("tmpfs", game.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
  const std::string data = "bytes";
  const std::string z = compress(data);
  ASSERT_TRUE(test::write_file(tmp / "obj.zst", z));
  auto r = install_object_task(game, tmp / "obj.zst", {entry_for("a.bin", data, z)});
  ::umount(game.c_str());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            CommandError::make("disk", "Read-only file system (os error 30): " + (game / "a.bin.vlnew").string()));
}

}  // namespace
