// The launcher's data folder ("user/launcher") and the files it keeps there, with links planted at the
// folder, above it or at a file: reads find nothing through them, writes and removals replace or delete
// the link itself, and nothing outside the game folder changes. Every case runs with the kernel's
// beneath-resolving open and with the folder-by-folder walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/data_dir.hpp"
#include "app/state.hpp"
#include "platform/game_dir.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class DataDirLinks : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::game_dir_resolve_stepwise_for_tests(GetParam()); }
  void TearDown() override { platform::game_dir_resolve_stepwise_for_tests(false); }
};

TEST_P(DataDirLinks, ReadsFindNothingAndWritesReplaceTheLink) {
  struct Case {
    const char* at;      // where the link stands in the game folder
    const char* target;  // what it points at, in the outside folder
  };
  const Case cases[] = {
      {"user", ""},
      {"user/launcher", "launcher"},
      {"user/launcher/ping.json", "launcher/ping.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    TempDir world;
    const fs::path game = world / "game", out = world / "outside";
    ASSERT_TRUE(test::write_file(out / "launcher/ping.json", "outside"));
    fs::create_directories((game / c.at).parent_path());
    fs::create_symlink(out / c.target, game / c.at);

    EXPECT_FALSE(read_data_file(game, "ping.json", 1 << 20)) << "read through the link";
    ASSERT_TRUE(write_data_file(game, "ping.json", "mine"));
    EXPECT_EQ(test::read_file(out / "launcher/ping.json"), "outside");
    EXPECT_FALSE(fs::is_symlink(game / c.at));
    EXPECT_EQ(test::read_file(pasta_launcher(game) / "ping.json"), "mine");
    EXPECT_EQ(read_data_file(game, "ping.json", 1 << 20).value_or(""), "mine");
    ASSERT_TRUE(remove_data_file(game, "ping.json"));
    EXPECT_FALSE(fs::exists(pasta_launcher(game) / "ping.json"));
    EXPECT_TRUE(fs::exists(out / "launcher/ping.json"));
  }

  // Removing through a linked folder deletes nothing; a link at the name goes itself.
  TempDir world;
  const fs::path game = world / "game", out = world / "outside";
  ASSERT_TRUE(test::write_file(out / "ping.json", "outside"));
  fs::create_directories(game / "user");
  fs::create_directory_symlink(out, game / "user/launcher");
  EXPECT_FALSE(remove_data_file(game, "ping.json"));
  fs::remove(game / "user/launcher");
  fs::create_directories(game / "user/launcher");
  fs::create_symlink(out / "ping.json", game / "user/launcher/ping.json");
  EXPECT_TRUE(remove_data_file(game, "ping.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "user/launcher/ping.json")));
  EXPECT_EQ(test::read_file(out / "ping.json"), "outside");
}

// The same bytes written again leave the file as it is (no new file, no flush); other bytes, or a link
// at the name whose target holds the same bytes, are replaced.
TEST_P(DataDirLinks, WritingTheBytesAlreadyThereKeepsTheFile) {
  TempDir world;
  const fs::path game = world / "game", out = world / "outside";
  const fs::path file = pasta_launcher(game) / "cache.json";
  // A second name for the file written: it goes on naming the old file once the file is replaced.
  auto same = [&] { return fs::hard_link_count(file) == 2; };
  ASSERT_TRUE(write_data_file(game, "cache.json", "{\"a\":1}"));
  fs::create_hard_link(file, world / "second");
  ASSERT_TRUE(write_data_file(game, "cache.json", "{\"a\":1}"));
  EXPECT_TRUE(same()) << "the same bytes were written again";
  ASSERT_TRUE(write_data_file(game, "cache.json", "{\"a\":2}"));
  EXPECT_FALSE(same());
  EXPECT_EQ(test::read_file(file), "{\"a\":2}");
  EXPECT_EQ(test::read_file(world / "second"), "{\"a\":1}");
  ASSERT_TRUE(write_data_file(game, "cache.json", "{\"a\":22}"));
  EXPECT_EQ(test::read_file(file), "{\"a\":22}");

  ASSERT_TRUE(test::write_file(out / "cache.json", "{\"a\":22}"));
  fs::remove(file);
  fs::create_symlink(out / "cache.json", file);
  ASSERT_TRUE(write_data_file(game, "cache.json", "{\"a\":22}"));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(test::read_file(file), "{\"a\":22}");
}

// A download named by its full path: inside the game folder it is created beneath it (a link at its name
// replaced), elsewhere by its path.
TEST_P(DataDirLinks, FilesNamedByFullPathStayBeneathTheGameFolder) {
  TempDir world;
  const fs::path game = world / "game", out = world / "outside";
  ASSERT_TRUE(test::write_file(out / "victim", "victim"));
  ASSERT_TRUE(DataDir::open_making(game)->make_folder("tmp"));
  const fs::path dl = pasta_launcher(game) / "tmp/x.zst";
  fs::create_symlink(out / "victim", dl);
  EXPECT_FALSE(read_file_in(game, dl));
  EXPECT_FALSE(open_file_in(game, dl));
  ASSERT_TRUE(create_file_in(game, dl));
  EXPECT_FALSE(fs::is_symlink(dl));
  EXPECT_EQ(test::read_file(out / "victim"), "victim");
  ASSERT_TRUE(remove_file_in(game, dl));

  ASSERT_TRUE(create_file_in(game, out / "elsewhere"));
  EXPECT_TRUE(read_file_in(game, out / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Resolution, DataDirLinks, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FolderByFolder" : "Beneath"; });

}  // namespace
}  // namespace vl
