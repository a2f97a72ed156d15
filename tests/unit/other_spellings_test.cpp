// Other spellings answered from a listing taken before the paths were known must be what listing the folder
// for the paths answers, whichever folders the listing took and however it ended.
#include "update/other_spellings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

// A large release's paths are looked up on several threads: the answers are those of one pass in order,
// also for a path that repeats one far earlier in other letters.
TEST_F(OtherSpellingsTest, ManyPathsAnswerAsOnePassInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 60'000; ++i) names.push_back("data/none-" + std::to_string(i));
  std::vector<std::string_view> many(names.begin(), names.end());
  // The fixture's paths spread over the list, each chunk of it holding some, the repeated ones far apart.
  for (size_t k = 0; k < paths.size(); ++k) many[k * 4999 + 7] = paths[k];
  const FolderListing listing = FolderListing::walk(*dir, {"data", "Data/Sub", "sys", "new", "user"}, nullptr, nullptr);
  const OtherSpellings now = OtherSpellings::look(*dir, many);
  const OtherSpellings before = OtherSpellings::look(*dir, many, listing);
  ASSERT_FALSE(now.listed(3 * 4999 + 7)) << "not vacuous: a repeated path takes the first spelling";
  ASSERT_EQ(now.of(3 * 4999 + 7), std::vector<std::string>{"data/b"});
  for (size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ(sorted(before.of(i)), sorted(now.of(i))) << many[i];
    EXPECT_EQ(before.listed(i), now.listed(i)) << many[i];
  }
}

// A listing taken before and brought up to date answers as listing now, reading again only the folders
// that changed since: a name deleted, a folder renamed in letter case, a name made.
TEST_F(OtherSpellingsTest, AListingBroughtUpToDateAnswersAsListingNow) {
  // The start of the looks comes after every folder's last change, as it does for a folder left alone.
  std::vector<fs::path> folders{""};
  for (const auto& e : fs::recursive_directory_iterator(game.path()))
    if (e.is_directory() && !e.is_symlink()) folders.push_back(fs::relative(e.path(), game.path()));
  uint64_t last_change = 0;
  for (const auto& f : folders) {
    auto fd = dir->open_folder(f);
    ASSERT_TRUE(fd) << f;
    auto meta = platform::GameDirFolders::meta_of(fd->get());
    ASSERT_TRUE(meta && meta->ctime_ns) << f;
    last_change = std::max(last_change, *meta->ctime_ns);
  }
  for (int i = 0; i < 10'000 && platform::file_clock_now_ns() <= last_change; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const uint64_t since = platform::file_clock_now_ns();
  ASSERT_GT(since, last_change);

  const std::vector<std::string> every = {"data", "Data/Sub", "sys", "new", "user"};
  FolderListing listing = FolderListing::walk(*dir, every, nullptr, nullptr);
  EXPECT_EQ(listing.refresh(*dir, since, nullptr, nullptr), 0u) << "nothing changed";

  fs::remove(game / "data/MAPA.PAK");
  fs::rename(game / "New", game / "NEW");
  ASSERT_TRUE(test::write_file(game / "sys/game.EXE", "x"));
  // The game folder, "data", "New" and "sys" changed; "Data", "data/Sub" and "user" did not.
  EXPECT_EQ(listing.refresh(*dir, since, nullptr, nullptr), 4u);
  const OtherSpellings now = OtherSpellings::look(*dir, paths);
  EXPECT_EQ(now.of(0), std::vector<std::string>{"data/Mapa.pak"});
  EXPECT_EQ(now.of(7), std::vector<std::string>{"NEW/A.txt"});
  EXPECT_EQ(sorted(now.of(6)), (std::vector<std::string>{"sys/GAME.EXE", "sys/Game.exe", "sys/game.EXE"}));
  const OtherSpellings refreshed = OtherSpellings::look(*dir, paths, listing);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(sorted(refreshed.of(i)), sorted(now.of(i))) << paths[i];
    EXPECT_EQ(refreshed.listed(i), now.listed(i)) << paths[i];
  }
}

}  // namespace
}  // namespace vl
