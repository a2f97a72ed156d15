// An update vouches for the files it wrote only once they are on disk: the game folder is flushed before
// "cache.json" is written, and a failed flush writes nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "update/install_state.hpp"
#include "update/update.hpp"
#include "util/crypto.hpp"

namespace {

using namespace vl;
namespace fs = std::filesystem;

TEST(RecordWrittenFiles, FlushesTheFolderBeforeTheCacheIsWritten) {
  test::TempDir game;
  const fs::path cache_file = game / "user/launcher/cache.json";
  const HashCache cache = {{"a.bin", CacheEntry{1, 2, sha256("a")}}};

  int flushes = 0;
  auto flush = [&](const fs::path& root) -> Result<void> {
    ++flushes;
    EXPECT_EQ(root, game.path());
    EXPECT_FALSE(fs::exists(cache_file)) << "the cache is written only after the flush";
    return {};
  };
  ASSERT_TRUE(record_written_files(game.path(), cache, flush));
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(read_cache_file(game.path()), cache);

  auto failing = [](const fs::path& root) -> Result<void> { return std::unexpected(from_io_error_at(EIO, root)); };
  const HashCache newer = {{"b.bin", CacheEntry{3, 4, sha256("b")}}};
  auto r = record_written_files(game.path(), newer, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_EQ(read_cache_file(game.path()), cache) << "a failed flush records nothing";

  EXPECT_TRUE(flush_game_folder(game.path()));
  EXPECT_FALSE(flush_game_folder(game / "missing"));
}

}  // namespace
