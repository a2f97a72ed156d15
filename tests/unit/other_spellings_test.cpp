// Other spellings answered from a listing taken before the paths were known must be what listing the folder
// for the paths answers, whichever folders the listing took and however it ended.
#include "update/other_spellings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class OtherSpellingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"data/Mapa.pak", "data/mapa.pak", "data/MAPA.PAK", "Data/x.txt", "data/b", "data/Sub/f",
                          "sys/Game.exe", "New/A.txt", "top.txt", "user/Config.ini"})
      ASSERT_TRUE(test::write_file(game / p, "x")) << p;
    ASSERT_TRUE(test::write_file(outside / "X.TXT", "outside"));
    ASSERT_TRUE(test::write_file(outside / "file", "outside"));
    fs::create_symlink(outside.path(), game / "DATA");            // a folder link, never looked into
    fs::create_symlink(outside / "file", game / "sys/GAME.EXE");  // a link spelled otherwise
    fs::create_symlink(outside.path(), game / "data/Linked");     // a link where a folder is wanted
    auto d = platform::GameDir::open(game.path());
    ASSERT_TRUE(d);
    dir.emplace(std::move(*d));
  }

  test::TempDir game, outside;
  std::optional<platform::GameDir> dir;
  // Files in listed and unlisted folders, one wanted twice in other letters, a folder and a link standing
  // at wanted names, names nothing stands at.
  const std::vector<std::string_view> paths = {"data/mapa.pak", "data/x.txt",      "DATA/B",       "data/b",
                                               "data/sub",      "data/linked/f",   "sys/game.exe", "new/a.txt",
                                               "TOP.TXT",       "user/config.ini", "nothing/here", "data/nothing"};
};

TEST_F(OtherSpellingsTest, AListingTakenBeforeAnswersAsListingNow) {
  const OtherSpellings now = OtherSpellings::look(*dir, paths);
  // Not vacuous: what listing now finds.
  EXPECT_EQ(sorted(now.of(0)), (std::vector<std::string>{"data/MAPA.PAK", "data/Mapa.pak"}));
  EXPECT_TRUE(now.listed(0));
  EXPECT_EQ(now.of(1), std::vector<std::string>{"Data/x.txt"});
  EXPECT_FALSE(now.listed(2));
  EXPECT_FALSE(now.listed(3)) << "a path wanted twice takes the first spelling";
  EXPECT_EQ(now.of(3), std::vector<std::string>{"data/b"});
  EXPECT_TRUE(now.of(4).empty()) << "a folder is no other spelling";
  EXPECT_TRUE(now.of(5).empty()) << "a link is never looked into";
  EXPECT_EQ(sorted(now.of(6)), (std::vector<std::string>{"sys/GAME.EXE", "sys/Game.exe"}));
  EXPECT_EQ(now.of(7), std::vector<std::string>{"New/A.txt"});

  const std::atomic<bool> set{true};
  struct Taken {
    const char* name;
    std::vector<std::string> folders;
    const std::atomic<bool>* stop = nullptr;
    const std::atomic<bool>* cancel = nullptr;
  };
  const std::vector<Taken> listings = {
      {"the game folder alone", {}},
      {"some folders", {"data", "sys"}},
      {"every folder, in other letters", {"DATA", "Data/Sub", "SYS", "new", "user", "data/linked"}},
      {"folders the folder does not have", {"nothing", "data/nothing", "a/b/c"}},
      {"stopped", {"data", "sys", "new"}, &set, nullptr},
      {"cancelled", {"data", "sys", "new"}, nullptr, &set},
  };
  for (const auto& t : listings) {
    SCOPED_TRACE(t.name);
    const FolderListing listing = FolderListing::walk(*dir, t.folders, t.stop, t.cancel);
    const bool ended_early = t.stop || t.cancel;
    EXPECT_EQ(listing.covers(""), !ended_early) << "a listing ended early answers for no folder";
    const OtherSpellings before = OtherSpellings::look(*dir, paths, listing);
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(sorted(before.of(i)), sorted(now.of(i))) << paths[i];
      EXPECT_EQ(before.listed(i), now.listed(i)) << paths[i];
    }
  }
}

// A folder is covered in any spelling once asked for, and only then.
TEST_F(OtherSpellingsTest, AListingCoversOnlyTheFoldersItTook) {
  const FolderListing listing = FolderListing::walk(*dir, {"data"}, nullptr, nullptr);
  EXPECT_TRUE(listing.covers("DATA"));
  EXPECT_FALSE(listing.covers("data/sub")) << "not asked for";
  EXPECT_FALSE(listing.covers("sys"));
}

}  // namespace
}  // namespace vl
