// The launcher's whole-file writer and the files written through it (prefs.json, the game's system.ini):
// a failed write never leaves a file cut short, and a replaced file keeps its permission bits.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/errors.hpp"
#include "app/state.hpp"
#include "shared/prefs.hpp"
#include "shared/settings.hpp"
#include "platform/files.hpp"
#include "platform/profile_ini.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

// A small tmpfs of its own (mounting needs root), filled up on request.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    disk_ = dir_ / "disk";
    fs::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  // Takes every free byte left on the disk.
  void fill() {
    int fd = ::open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    const std::string byte(1, 'f');
    while (::write(fd, byte.data(), 1) > 0) {
    }
    ::close(fd);
  }

  test::TempDir dir_;
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDisk, FailedWritesLeaveEveryFileWhole) {
  // The game's settings file, large enough that any rewrite needs fresh blocks.
  const fs::path game = disk_ / "jogo";
  const fs::path ini = system_ini_path(game);
  std::string text = "[gameOption]\r\nfps=60\r\n";
  for (int i = 0; i < 2000; ++i) text += "chave" + std::to_string(i) + "=valor do jogo\r\n";
  text += "[video]\r\nfullScreen=0\r\n";
  ASSERT_TRUE(test::write_file(ini, text));

  Prefs prefs;
  prefs.tweaks = {"pacote-a", "pacote-b"};
  ASSERT_TRUE(save_prefs(game, prefs));
  const std::string prefs_text = *test::read_file(prefs_path(game));

  fill();
  // A value longer than a block: written in place the file would be cut short at the first block that
  // does not fit, with everything after it lost.
  const std::string long_value(6000, 'v');
  auto ini_write = platform::profile_write_string(ini, "gameOption", "fps", long_value);
  ASSERT_FALSE(ini_write);
  EXPECT_EQ(ini_write.error(), ENOSPC);
  EXPECT_EQ(*test::read_file(ini), text);
  EXPECT_EQ(platform::profile_read_int(ini, "gameOption", "fps", -1), 60);

  Prefs changed = prefs;
  changed.tweaks.push_back("pacote-c");
  auto saved = save_prefs(game, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "space");
  EXPECT_EQ(*test::read_file(prefs_path(game)), prefs_text);
  EXPECT_EQ(load_prefs(game).tweaks, prefs.tweaks);

  // No temporary sibling is left behind.
  for (const fs::path& folder : {ini.parent_path(), prefs_path(game).parent_path()})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().native().find(".tmp"), std::string::npos) << e.path();

  // With room again the same writes go through.
  fs::remove(disk_ / "filler");
  ASSERT_TRUE(platform::profile_write_string(ini, "video", "fullScreen", "1"));
  EXPECT_EQ(platform::profile_read_int(ini, "video", "fullScreen", -1), 1);
  ASSERT_TRUE(save_prefs(game, changed));
  EXPECT_EQ(load_prefs(game).tweaks, changed.tweaks);
}

TEST(ReplacingWriter, KeepsTheModeOfAFileThatExistedAndRefusesALinkedSibling) {
  test::TempDir dir;
  const fs::path ini = dir / "system.ini";
  ASSERT_TRUE(test::write_file(ini, "[video]\nfullScreen=0\n"));
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  ASSERT_TRUE(platform::profile_write_string(ini, "video", "fullScreen", "1"));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(*test::read_file(ini), "[video]\nfullScreen=1\n");

  // A link planted where the sibling goes is not written through.
  const fs::path victim = dir / "victim";
  ASSERT_TRUE(test::write_file(victim, "precious"));
  fs::create_symlink(victim, dir / "system.ini.tmp");
  EXPECT_FALSE(platform::profile_write_string(ini, "video", "fullScreen", "0"));
  EXPECT_EQ(*test::read_file(victim), "precious");
  EXPECT_EQ(*test::read_file(ini), "[video]\nfullScreen=1\n");
}

}  // namespace
}  // namespace vl
