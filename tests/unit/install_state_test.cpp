#include "update/install_state.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void put(const std::filesystem::path& p, std::string_view content) { ASSERT_TRUE(test::write_file(p, content)) << p; }
std::string get(const std::filesystem::path& p) { return test::read_file(p).value_or(""); }

const std::string kH(64, 'c');

TEST(ReadStateFile, TakesWhatIsValidAndDefaultsTheWholeFileOtherwise) {
  TempDir d;
  const LocalState def{};
  struct Case {
    std::string text;
    LocalState want;
  };
  const std::vector<Case> cases = {
      {R"({"version":"1.2","seq":9,"installed":true})", {"1.2", 9, true}},
      {R"({"seq":5})", {std::nullopt, 5, false}},
      {R"( ["v",7] )", {"v", 7, false}},
      {R"(["v",7,true])", {"v", 7, true}},
      {R"({"installed":true,"other":[1,{"a":2}],"version":null})", {std::nullopt, 0, true}},
      {"\n\t{}\r\n", def},
      // Damaged in any way: the default, whole.
      {R"({"seq":5,"seq":6})", def},
      {R"({"seq":"5","version":"v"})", def},
      {R"({"seq":-1})", def},
      {R"({"version":"v","seq":1} x)", def},
      {R"(["v",7,true,1])", def},
      {R"({"installed":1})", def},
      {R"("v")", def},
      {"", def},
      {"{", def},
  };
  const fs::path file = pasta_launcher(d.path()) / "state.json";
  EXPECT_EQ(read_state_file(d.path()), def) << "missing";
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_state_file(d.path()), c.want) << c.text;
  }
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(read_state_file(d.path()), def) << "a folder at the name";
}

TEST(ReadCacheFile, OneBadEntryEmptiesTheWholeMap) {
  TempDir d;
  struct Case {
    std::string text;
    HashCache want;
  };
  const std::vector<Case> cases = {
      {R"({"a/b.txt":{"s":1,"m":2,"h":")" + kH + R"(","x":0},"c":[10,20,")" + kH + R"("]})",
       {{"a/b.txt", {1, 2, kH}}, {"c", {10, 20, kH}}}},
      {"", {}},
      {"  \n ", {}},
      {R"({"a":{"s":1,"h":")" + kH + R"("}})", {}},               // no m
      {R"({"a":{"s":1,"m":2,"h":"x"},"b":[1,2]})", {}},             // short array
      {R"({"a":[1,2,"x",4]})", {}},                                  // long array
      {R"({"a":{"s":1,"s":1,"m":2,"h":"x"}})", {}},                  // repeated key
      {R"({"a":{"s":1,"m":2,"h":"x"}} [])", {}},                     // trailing text
      {R"([])", {}},
  };
  const fs::path file = pasta_launcher(d.path()) / "cache.json";
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_cache_file(d.path()), c.want) << c.text;
  }
}

TEST(WriteStateFile, CreatesTheFoldersAndWritesCompactText) {
  TempDir d;
  const fs::path file = pasta_launcher(d.path()) / "state.json";
  ASSERT_TRUE(write_state_file(d.path(), LocalState{"2.0", 12, true}));
  EXPECT_EQ(get(file), R"({"version":"2.0","seq":12,"installed":true})");
  EXPECT_FALSE(fs::exists(file.parent_path() / "state.tmp"));
  ASSERT_TRUE(write_state_file(d.path(), LocalState{}));
  EXPECT_EQ(get(file), R"({"version":null,"seq":0,"installed":false})");
}

TEST(WriteCacheFile, RoundTripsAndReplacesThroughTheTmpSibling) {
  TempDir d;
  const fs::path data = pasta_launcher(d.path());
  const fs::path file = data / "cache.json";
  const HashCache cache = {{"a \"quoted\"/ç.txt", {1, 2, kH}}, {"b", {UINT64_MAX, 0, kH}}};
  ASSERT_TRUE(write_cache_file(d.path(), cache));
  EXPECT_EQ(read_cache_file(d.path()), cache);
  ASSERT_TRUE(write_cache_file(d.path(), {{"b", {1, 2, kH}}}));
  EXPECT_EQ(get(file), R"({"b":{"s":1,"m":2,"h":")" + kH + R"("}})");

  // A stale tmp from an interrupted write is simply overwritten.
  put(data / "cache.tmp", "garbage");
  ASSERT_TRUE(write_cache_file(d.path(), {}));
  EXPECT_EQ(get(file), "{}");
  EXPECT_FALSE(fs::exists(data / "cache.tmp"));
}

// The cache's own writer must give the record writer's text byte for byte, escapes included.
TEST(WriteCacheFile, TextIsTheRecordWritersByteForByte) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const HashCache cases[] = {
      {},
      {{"b", {1, 2, kH}}},
      {{every_byte, {0, UINT64_MAX, kH}}, {"a \"quoted\"/ç.txt", {UINT64_MAX, 0, "\x1f\\"}}, {"", {7, 8, ""}}},
  };
  for (const auto& cache : cases) {
    const BigString text = cache_text(cache);
    EXPECT_EQ(std::string(text.data(), text.size()), json::to_text(cache));
  }
}

TEST(WriteStateFile, AFailedWriteLeavesTheOldFile) {
  TempDir d;
  const fs::path file = pasta_launcher(d.path()) / "state.json";
  ASSERT_TRUE(write_state_file(d.path(), LocalState{"1", 1, true}));
  // A folder where the tmp file goes makes the write fail before the rename.
  fs::create_directories(file.parent_path() / "state.tmp");
  put(file.parent_path() / "state.tmp" / "x", "x");
  auto r = write_state_file(d.path(), LocalState{"2", 2, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_NE(r.error().detail.find("(os error "), std::string::npos) << r.error().detail;
  EXPECT_TRUE(r.error().detail.ends_with("): " + file.string())) << "names the file: " << r.error().detail;
  EXPECT_EQ(read_state_file(d.path()), (LocalState{"1", 1, true}));
}

TEST(MtimeNs, NanosecondsSince1970AndZeroBefore) {
  TempDir d;
  const fs::path f = d / "f";
  put(f, "x");
  const auto at = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)) +
                                                    std::chrono::nanoseconds(123'456'700));
  fs::last_write_time(f, at);
  EXPECT_EQ(mtime_ns(fs::last_write_time(f)), 1'600'000'000'123'456'700ull);
  fs::last_write_time(f, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-86'400))));
  EXPECT_EQ(mtime_ns(fs::last_write_time(f)), 0u);
}

}  // namespace
}  // namespace vl
