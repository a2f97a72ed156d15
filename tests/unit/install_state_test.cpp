/*
 * Tests the launcher's two saved files, state.json and cache.json, kept in the launcher folder
 * beneath a root. The readers fall back on any damage, to a default state or to an empty cache.
 * The writers create missing folders and go through a .tmp sibling, which stays behind only when a
 * write fails. The cache has its own text writer, and it must match the generic JSON record writer
 * byte for byte. Its reader takes a quick path only for that exact text and leaves any other text
 * to the general reader. The HashCache container and the conversion of file times to nanoseconds
 * are covered too.
 */
#include "update/install_state.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "support/temp_dir.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::get;
using test::put;

// kH is 64 hex 'c' characters and kD is a digest with every byte 0xcc, so both name the same hash,
// one as text and one in binary form.
const std::string kH(64, 'c');
const Sha256Digest kD = [] {
  Sha256Digest d;
  d.fill(0xcc);
  return d;
}();

// cache.json as the record writer wrote it before the cache had its own writer: the text both must keep.
struct TextEntry {
  // Mirrors a cache entry but holds the hash as hex text, so the generic record writer can produce
  // the reference text for the cache's own writer.
  uint64_t s = 0, m = 0;
  std::string h;
};

}  // namespace
}  // namespace vl

// Registers TextEntry with the JSON record layer as required keys s, m and h, in that order; that
// order sets the key order of the written text.
template <>
struct vl::json::Record<vl::TextEntry> {
  static constexpr std::string_view name = "CacheEntry";
  static constexpr auto fields =
      std::make_tuple(req("s", &vl::TextEntry::s), req("m", &vl::TextEntry::m), req("h", &vl::TextEntry::h));
};

namespace vl {
namespace {

// An object or a positional array gives version, seq and installed, and unknown keys are skipped.
// A repeated key, a wrong type, a negative seq, trailing text, an extra array item or a top-level
// value that is neither object nor array yields the whole default.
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
  // pasta_launcher gives the launcher folder beneath the root; no file at all also reads as the
  // default.
  const fs::path file = pasta_launcher(d.path()) / "state.json";
  EXPECT_EQ(read_state_file(d.path()), def) << "missing";
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_state_file(d.path()), c.want) << c.text;
  }
  fs::remove(file);
  // A directory standing at the file's name reads as the default as well.
  fs::create_directories(file);
  EXPECT_EQ(read_state_file(d.path()), def) << "a folder at the name";
}

// An entry is an object with s, m and h (extra keys allowed) or a three-item array. A missing
// field, a wrong array length, a repeated key or trailing text empties the whole map, and a
// top-level array reads as empty too.
TEST(ReadCacheFile, OneBadEntryEmptiesTheWholeMap) {
  TempDir d;
  struct Case {
    std::string text;
    HashCache want;
  };
  const std::vector<Case> cases = {
      {R"({"a/b.txt":{"s":1,"m":2,"h":")" + kH + R"(","x":0},"c":[10,20,")" + kH + R"("]})",
       {{"a/b.txt", {1, 2, kD}}, {"c", {10, 20, kD}}}},
      {"", {}},
      {"  \n ", {}},
      {R"({"a":{"s":1,"h":")" + kH + R"("}})", {}},      // no m
      {R"({"a":{"s":1,"m":2,"h":"x"},"b":[1,2]})", {}},  // short array
      {R"({"a":[1,2,"x",4]})", {}},                      // long array
      {R"({"a":{"s":1,"s":1,"m":2,"h":"x"}})", {}},      // repeated key
      {R"({"a":{"s":1,"m":2,"h":"x"}} [])", {}},         // trailing text
      {R"([])", {}},
  };
  const fs::path file = pasta_launcher(d.path()) / "cache.json";
  fs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(read_cache_file(d.path()), c.want) << c.text;
  }
}

// Every field is written even when absent, with version as null, in compact text and no
// whitespace; a successful write leaves no state.tmp behind.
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
  // Keys with quotes and non-ASCII characters, and a size of UINT64_MAX, must survive the round
  // trip unchanged.
  const HashCache cache = {{"a \"quoted\"/ç.txt", {1, 2, kD}}, {"b", {UINT64_MAX, 0, kD}}};
  ASSERT_TRUE(write_cache_file(d.path(), cache));
  EXPECT_EQ(read_cache_file(d.path()), cache);
  ASSERT_TRUE(write_cache_file(d.path(), {{"b", {1, 2, kD}}}));
  EXPECT_EQ(get(file), R"({"b":{"s":1,"m":2,"h":")" + kH + R"("}})");

  // A stale tmp from an interrupted write is simply overwritten.
  put(data / "cache.tmp", "garbage");
  // An empty cache is written as "{}", and the stale tmp is gone once it has been renamed into
  // place.
  ASSERT_TRUE(write_cache_file(d.path(), {}));
  EXPECT_EQ(get(file), "{}");
  EXPECT_FALSE(fs::exists(data / "cache.tmp"));
}

// The cache's own writer must give the record writer's text byte for byte, escapes included; its reader
// takes that text back, on its quick path or through the general reader, to the same cache.
TEST(WriteCacheFile, TextIsTheRecordWritersByteForByte) {
  std::string every_byte;
  // Every byte value except NUL, so that the escaping of control and high bytes is exercised.
  for (int c = 1; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const std::string utf8_bytes =
      "\x7f"
      "ç"
      "\xf0\x9f\x98\x80";
  Sha256Digest other = sha256("x");
  const HashCache cases[] = {
      {},
      {{"b", {1, 2, kD}}},
      {{every_byte, {0, UINT64_MAX, kD}}, {"a \"quoted\"/ç.txt", {UINT64_MAX, 0, other}}, {"", {7, 8, kD}}},
      {{utf8_bytes, {0, 0, other}}, {"a/b", {10, 0, kD}}, {"a/c", {0, 10, kD}}},
  };
  for (const auto& cache : cases) {
    std::map<std::string, TextEntry> records;
    // The reference text comes from converting each digest to lower-case hex and letting
    // json::to_text write the map; the test relies on std::map's key order matching the order in
    // which the cache writes its paths.
    for (const auto& [p, e] : cache) records[std::string(p)] = TextEntry{e.s, e.m, to_hex_lower(e.h)};
    const BigString text = cache_text(cache);
    const std::string_view written(text.data(), text.size());
    EXPECT_EQ(written, json::to_text(records));
    // Only text that is valid UTF-8 is parsed back; the all-bytes key makes the third case
    // invalid, and the invalid-UTF-8 case below shows that such text is rejected.
    if (is_valid_utf8(written)) {
      EXPECT_EQ(parse_cache_text(written), cache) << written;
    }
  }
}

// The quick path takes only the text this program writes; anything else the general reader decides, so a
// file edited by hand reads as it always did.
TEST(ReadCacheFile, QuickAndGeneralReadersAgree) {
  // h2 is the hex form of sha256("x"), a second digest distinct from kD.
  const std::string h2 = to_hex_lower(sha256("x"));
  const HashCache two = {{"a", {1, 2, kD}}, {"b", {3, 4, sha256("x")}}};
  struct Case {
    std::string text;
    std::optional<HashCache> want;
  };
  // Spacing, paths out of order, a repeated path (the last wins), reordered fields and the array
  // form all read to the same cache. A hash that is not 64 lower-case hex digits drops only its
  // own entry. A leading zero, a number past uint64, trailing text, an unclosed object or invalid
  // UTF-8 yields nullopt.
  const std::vector<Case> cases = {
      {R"({"a":{"s":1,"m":2,"h":")" + kH + R"("},"b":{"s":3,"m":4,"h":")" + h2 + R"("}})", two},
      {R"({ "a" : {"s":1,"m":2,"h":")" + kH + R"("},"b":{"s":3,"m":4,"h":")" + h2 + R"("}} )", two},
      // Out of order, and a path given twice (the last wins).
      {R"({"b":{"s":3,"m":4,"h":")" + h2 + R"("},"a":{"s":9,"m":9,"h":")" + kH + R"("},"a":{"s":1,"m":2,"h":")" + kH +
           R"("}})",
       two},
      {R"({"a":{"m":2,"s":1,"h":")" + kH + R"("},"b":[3,4,")" + h2 + R"("]})", two},
      {R"({"a":{"s":1,"m":2,"h":")" + kH + R"("},"b":{"s":3,"m":4,"h":")" + h2 + R"("}})", two},
      // A hash that is no lower-case digest names no content: that entry alone is left out.
      {R"({"a":{"s":1,"m":2,"h":")" + kH + R"("},"b":{"s":3,"m":4,"h":"X"},"c":{"s":3,"m":4,"h":")" +
           std::string(64, 'C') + R"("}})",
       HashCache{{"a", {1, 2, kD}}}},
      {R"({"a":{"s":01,"m":2,"h":")" + kH + R"("}})", std::nullopt},
      {R"({"a":{"s":18446744073709551616,"m":2,"h":")" + kH + R"("}})", std::nullopt},
      {R"({"a":{"s":1,"m":2,"h":")" + kH + R"("}}x)", std::nullopt},
      {R"({"a":{"s":1,"m":2,"h":")" + kH + R"("})", std::nullopt},
      {"{\"\xff\":{\"s\":1,\"m\":2,\"h\":\"" + kH + "\"}}", std::nullopt},
      {"{}", HashCache{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cache_text(c.text), c.want) << c.text;
}

// A check that hashed nothing leaves cache.json alone only when the file read holds that very cache as it
// is written, and only while that file stands.
TEST(ReadCacheFile, KnowsAFileThatHoldsTheCacheAsWritten) {
  // as_written is set only when the file's text equals cache_text of the cache just read;
  // cache_file_is then checks that the file still holds exactly that text.
  TempDir d;
  const fs::path file = pasta_launcher(d.path()) / "cache.json";
  const std::string h2 = to_hex_lower(sha256("x"));
  const std::string written = R"({"a":{"s":1,"m":2,"h":")" + kH + R"("},"b":{"s":3,"m":4,"h":")" + h2 + R"("}})";
  struct Case {
    std::string text;
    bool as_written;
  };
  const std::vector<Case> cases = {
      {written, true},
      {"{}", true},
      {R"({ "a" : {"s":1,"m":2,"h":")" + kH + R"("}} )", false},
      {R"({"a":{"s":1,"m":2,"h":")" + kH + R"("},"b":{"s":3,"m":4,"h":"X"}})", false},
  };
  for (const auto& c : cases) {
    put(file, c.text);
    const CacheFileRead r = read_cache_file_stamped(d.path());
    EXPECT_EQ(r.as_written.has_value(), c.as_written) << c.text;
    if (!r.as_written) continue;
    const BigString again = cache_text(r.cache);
    EXPECT_EQ(std::string_view(again.data(), again.size()), c.text);
    EXPECT_TRUE(cache_file_is(d.path(), *r.as_written));
  }

  put(file, written);
  const CacheFileRead r = read_cache_file_stamped(d.path());
  ASSERT_TRUE(r.as_written);
  // Writing the same cache again leaves the stamp matching; writing a different cache, or removing
  // the file, breaks the match.
  ASSERT_TRUE(write_cache_file(d.path(), r.cache));
  EXPECT_TRUE(cache_file_is(d.path(), *r.as_written)) << "the same bytes are not written again";
  ASSERT_TRUE(write_cache_file(d.path(), {{"a", {1, 2, kD}}}));
  EXPECT_FALSE(cache_file_is(d.path(), *r.as_written));
  fs::remove(file);
  EXPECT_FALSE(cache_file_is(d.path(), *r.as_written));
}

TEST(HashCache, AssignsInPlaceAndMergesNewPathsInOrder) {
  HashCache c = {{"b", {1, 1, kD}}, {"d", {2, 2, kD}}};
  // assign_all sets each listed path, and a later duplicate in the list wins, so "a" ends as 6,6.
  // Existing paths not listed stay, and iteration stays in path order.
  c.assign_all({{"c", {3, 3, kD}}, {"a", {4, 4, kD}}, {"d", {5, 5, kD}}, {"a", {6, 6, kD}}});
  EXPECT_EQ(c, (HashCache{{"a", {6, 6, kD}}, {"b", {1, 1, kD}}, {"c", {3, 3, kD}}, {"d", {5, 5, kD}}}));
  // erase_if removes every entry whose path satisfies the predicate.
  c.erase_if([](std::string_view p) { return p == "b" || p == "d"; });
  EXPECT_EQ(c, (HashCache{{"a", {6, 6, kD}}, {"c", {3, 3, kD}}}));
  EXPECT_FALSE(c.contains("b"));
  EXPECT_EQ(c.at("c").s, 3u);
  // Views into a moved cache stay good.
  const HashCache::Ref first = *c.begin();
  const HashCache moved = std::move(c);
  EXPECT_EQ(first.path, "a");
  EXPECT_EQ(&first.entry, moved.find("a"));
}

TEST(WriteStateFile, AFailedWriteLeavesTheOldFile) {
  TempDir d;
  const fs::path file = pasta_launcher(d.path()) / "state.json";
  ASSERT_TRUE(write_state_file(d.path(), LocalState{"1", 1, true}));
  // A folder where the tmp file goes makes the write fail before the rename.
  fs::create_directories(file.parent_path() / "state.tmp");
  put(file.parent_path() / "state.tmp" / "x", "x");
  // A non-empty folder at the tmp name makes the write fail before the rename, so state.json is
  // never touched.
  auto r = write_state_file(d.path(), LocalState{"2", 2, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_NE(r.error().detail.find("(os error "), std::string::npos) << r.error().detail;
  // The error detail names state.json itself, not the tmp path where the failure happened.
  EXPECT_TRUE(r.error().detail.ends_with("): " + file.string())) << "names the file: " << r.error().detail;
  // The earlier contents still read back whole.
  EXPECT_EQ(read_state_file(d.path()), (LocalState{"1", 1, true}));
}

// mtime_ns counts nanoseconds since the Unix epoch, and any time before the epoch clamps to 0.
TEST(MtimeNs, NanosecondsSince1970AndZeroBefore) {
  TempDir d;
  const fs::path f = d / "f";
  put(f, "x");
  const auto at = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)) +
                                                    std::chrono::nanoseconds(123'456'700));
  fs::last_write_time(f, at);
  // 1,600,000,000 s plus 123,456,700 ns reads as 1600000000123456700.
  EXPECT_EQ(mtime_ns(fs::last_write_time(f)), 1'600'000'000'123'456'700ull);
  fs::last_write_time(f, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-86'400))));
  // A time one day before the epoch reads as 0.
  EXPECT_EQ(mtime_ns(fs::last_write_time(f)), 0u);
}

}  // namespace
}  // namespace vl
