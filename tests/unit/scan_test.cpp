#include "update/scan.hpp"

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_app.hpp"
#include "update/install_state.hpp"
#include "util/crypto.hpp"

namespace vl {
void PrintTo(const CommandError& e, std::ostream* os) { *os << error_to_value(e); }
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

using test::put;

using vl::test::RecordingApp;

template <class T>
T run(Task<T> task) {
  std::promise<T> p;
  // Arguments, not captures: a coroutine's captures die with the lambda object.
  spawn([](std::promise<T>* out, Task<T> t) -> Task<void> { out->set_value(co_await std::move(t)); }(&p,
                                                                                                     std::move(task)));
  auto f = p.get_future();
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
  return f.get();
}

FileEntry entry_for(std::string p, std::string_view content) {
  return FileEntry{std::move(p), content.size(), sha256_hex(content), 1, std::nullopt, std::nullopt};
}

uint64_t m_of(const fs::path& p) { return mtime_ns(fs::last_write_time(p)); }

std::vector<std::string> paths_of(const std::vector<FileEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.p);
  return out;
}
std::vector<std::string> paths_of(const std::vector<HashJob>& v) {
  std::vector<std::string> out;
  for (const auto& j : v) out.push_back(j.entry.p);
  return out;
}

TEST(QuickCheck, DecidesFromMetadataWhereTheCacheAllows) {
  TempDir d;
  const std::string ok = "hello", other = "world";
  for (auto name : {"hit", "stale-hash", "new-time", "no-cache", "wrong-size", "full"}) put(d / "g" / name, ok);
  fs::create_directories(d / "g" / "dir" / "inside");
  fs::create_symlink(d / "g" / "hit", d / "g" / "link");

  // g/stale-hash: the cache agrees on size and time but holds another hash.
  const std::vector<FileEntry> entries = {
      entry_for("g/hit", ok),
      entry_for("g/stale-hash", ok),
      entry_for("g/new-time", ok),
      entry_for("g/no-cache", ok),
      entry_for("g/wrong-size", "hello!"),
      entry_for("g/missing", ok),
      entry_for("g/dir", ok),
      entry_for("g/link", ok),
  };
  HashCache cache = {
      {"g/hit", {5, m_of(d / "g" / "hit"), sha256(ok)}},
      {"g/stale-hash", {5, m_of(d / "g" / "stale-hash"), sha256(other)}},
      {"g/new-time", {5, m_of(d / "g" / "new-time") + 1, sha256(ok)}},
      {"g/wrong-size", {6, m_of(d / "g" / "wrong-size"), sha256("hello!")}},
  };
  // The cache as read, with its files looked at beforehand (as the check does while the manifest arrives),
  // and with that looking stopped before it began: the decisions are the same.
  const std::atomic<bool> stopped{true};
  const std::function<KnownFiles()> ways[] = {
      [&] { return KnownFiles(cache); },
      [&] { return KnownFiles::look(d.path(), cache); },
      [&] { return KnownFiles::look(d.path(), cache, &stopped); },
  };
  for (const auto& known : ways) {
    auto r = quick_check_task(d.path(), entries, known(), false);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(paths_of(r->to_fetch),
              (std::vector<std::string>{"g/stale-hash", "g/wrong-size", "g/missing", "g/dir", "g/link"}));
    EXPECT_EQ(paths_of(r->jobs), (std::vector<std::string>{"g/new-time", "g/no-cache"}));
    EXPECT_EQ(r->jobs[0].full_path, d / "g" / "new-time");
    EXPECT_EQ(r->jobs[0].m, m_of(d / "g" / "new-time"));
    EXPECT_EQ(r->cache, cache);  // handed back untouched

    // With `full` every present file of the right size is hashed, cache or not.
    auto f = quick_check_task(d.path(), entries, known(), true);
    ASSERT_TRUE(f);
    EXPECT_EQ(paths_of(f->jobs), (std::vector<std::string>{"g/hit", "g/stale-hash", "g/new-time", "g/no-cache"}));
    EXPECT_EQ(paths_of(f->to_fetch), (std::vector<std::string>{"g/wrong-size", "g/missing", "g/dir", "g/link"}));
  }
}

// The looks taken while the manifest arrives stand only for folders that did not change since: those in a
// folder where a file was deleted meanwhile are taken again, so the file is fetched, not called present.
TEST(QuickCheck, LooksInAFolderChangedSinceAreTakenAgain) {
  TempDir d;
  for (auto p : {"a/x", "a/y", "b/z"}) put(d / p, "ok");
  HashCache cache;
  for (auto p : {"a/x", "a/y", "b/z"}) cache.insert_or_assign(p, {2, m_of(d / p), sha256("ok")});
  // The looks start after the folders' last change, as they do for folders left alone.
  auto dir = platform::GameDir::open(d.path());
  ASSERT_TRUE(dir);
  uint64_t last_change = 0;
  for (auto f : {"a", "b"}) {
    auto fd = dir->open_folder(f);
    ASSERT_TRUE(fd);
    auto meta = platform::GameDirFolders::meta_of(fd->get());
    ASSERT_TRUE(meta && meta->ctime_ns);
    last_change = std::max(last_change, *meta->ctime_ns);
  }
  for (int i = 0; i < 10'000 && platform::file_clock_now_ns() <= last_change; ++i) std::this_thread::sleep_for(1ms);
  const uint64_t since = platform::file_clock_now_ns();
  ASSERT_GT(since, last_change);

  KnownFiles known = KnownFiles::look(d.path(), cache);
  EXPECT_EQ(known.forget_changed(*dir, since), 0u) << "nothing changed";
  fs::remove(d / "a/x");
  EXPECT_EQ(known.forget_changed(*dir, since), 1u);
  EXPECT_FALSE(known.find("a/y")->looked);
  EXPECT_TRUE(known.find("b/z")->looked) << "a folder left alone keeps its looks";

  const std::vector<FileEntry> entries = {entry_for("a/x", "ok"), entry_for("a/y", "ok"), entry_for("b/z", "ok")};
  auto r = quick_check_task(d.path(), entries, std::move(known), false);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(paths_of(r->to_fetch), std::vector<std::string>{"a/x"});
  EXPECT_TRUE(r->jobs.empty());
}

// cache.json comes from disk: a key the path rules refuse is never looked up in the folder, and an entry
// with such a path still ends the check, as without the early looks.
TEST(QuickCheck, EarlyLooksSkipCacheKeysThePathRulesRefuse) {
  TempDir d;
  put(d / "game" / "a", "x");
  put(d / "outside", "x");
  HashCache cache = {{"a", {1, m_of(d / "game" / "a"), sha256("x")}},
                     {"../outside", {1, m_of(d / "outside"), sha256("x")}},
                     {"user/launcher/state.json", {1, 0, sha256("x")}}};
  KnownFiles known = KnownFiles::look(d / "game", cache);
  ASSERT_TRUE(known.find("a") && known.find("a")->looked && known.find("a")->found);
  for (auto key : {"../outside", "user/launcher/state.json"}) {
    ASSERT_TRUE(known.find(key)) << key;
    EXPECT_FALSE(known.find(key)->looked) << key;
  }
  EXPECT_FALSE(known.find("b"));

  auto r = quick_check_task(d / "game", {entry_for("a", "x"), entry_for("../outside", "x")}, std::move(known), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "caminho recusado no manifesto: ../outside");
}

TEST(QuickCheck, FileBefore1970MatchesACacheEntryWithZeroTime) {
  TempDir d;
  put(d / "old", "x");
  fs::last_write_time(d / "old",
                      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-10))));
  HashCache cache = {{"old", {1, 0, sha256("x")}}};
  auto r = quick_check_task(d.path(), {entry_for("old", "x")}, cache, false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->jobs.empty());
  EXPECT_TRUE(r->to_fetch.empty());
}

// The quick check reads times with one lstat; the installers record them from last_write_time. Both must
// give the same number or every file would miss the cache.
TEST(QuickCheck, OneLookGivesTheTimeTheInstallersRecord) {
  TempDir dir;
  const fs::path f = dir / "a.bin";
  test::write_file(f, "abc");
  for (auto when : {fs::file_time_type::clock::now(), fs::file_time_type::clock::now() - 24h * 365 * 60}) {
    fs::last_write_time(f, when);
    auto meta = platform::file_meta(f);
    ASSERT_TRUE(meta && meta->regular);
    EXPECT_EQ(meta->size, 3u);
    EXPECT_EQ(meta->mtime_ns, mtime_ns(fs::last_write_time(f)));
  }
  fs::create_symlink(f, dir / "link");
  EXPECT_FALSE(platform::file_meta(dir / "link")->regular);
  EXPECT_FALSE(platform::file_meta(dir / "missing"));
}

TEST(QuickCheck, ARefusedPathEndsTheCheck) {
  TempDir d;
  auto r = quick_check_task(d.path(), {entry_for("ok", "x"), entry_for("../escape", "x")}, {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::make("bad-path", "caminho recusado no manifesto: ../escape"));
}

// Large installations are looked at in slices side by side; the answer must be the single pass's.
TEST(QuickCheck, LargeListsKeepManifestOrderAndTheFirstRefusal) {
  TempDir d;
  std::vector<FileEntry> entries;
  for (int i = 0; i < 40'000; ++i) entries.push_back(entry_for("f/" + std::to_string(i), "x"));
  test::write_file(d / "f/25000", "x");
  auto r = quick_check_task(d.path(), entries, {}, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->to_fetch.size(), entries.size() - 1);
  ASSERT_EQ(r->jobs.size(), 1u);
  EXPECT_EQ(r->jobs[0].entry.p, "f/25000");
  for (size_t i = 0, k = 0; i < entries.size(); ++i) {
    if (i == 25000) continue;
    ASSERT_EQ(r->to_fetch[k++].p, entries[i].p);
  }

  entries[31000].p = "../late";
  entries[12000].p = "../early";
  auto refused = quick_check_task(d.path(), entries, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "caminho recusado no manifesto: ../early");
}

TEST(Sha256File, CountsEveryChunkAndHashesTheWholeFile) {
  TempDir d;
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3} << 20}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 977);
    put(d / "f", content);
    std::atomic<uint64_t> counter{7};
    auto r = sha256_file(d / "f", &counter);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes, size);
    EXPECT_EQ(r->hex, sha256_hex(content));
    EXPECT_EQ(counter.load(), 7 + size);
  }
  auto missing = sha256_file(d / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(HashScan, MergesResultsAndRecordsTheDigestFound) {
  TempDir d;
  std::vector<FileEntry> entries;
  for (int i = 0; i < 9; ++i) {
    const std::string content = "file " + std::to_string(i) + std::string(i * 100'000, 'z');
    put(d / std::to_string(i), content);
    entries.push_back(entry_for(std::to_string(i), content));
  }
  // Right size, wrong content.
  put(d / "3", std::string(entries[3].s, 'q'));
  entries.push_back(entry_for("absent", "x"));

  auto app = std::make_shared<RecordingApp>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto r = run(scan_folder(app, d.path(), entries, {}, false, cancel));
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(paths_of(r->to_fetch), (std::vector<std::string>{"absent", "3"}));
  ASSERT_EQ(r->cache.size(), 9u);
  EXPECT_EQ(r->cache.at("3").h, sha256(std::string(entries[3].s, 'q')));
  EXPECT_EQ(r->cache.at("3").s, entries[3].s);
  EXPECT_EQ(to_hex_lower(r->cache.at("5").h), entries[5].h);
  EXPECT_EQ(r->cache.at("5").m, m_of(d / "5"));

  // The reporter's last event carries the final counters.
  ASSERT_GE(app->events().size(), 1u);
  auto last = json::from_text<ProgressEvent>(app->events().back().second);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->phase, "scan");
  EXPECT_EQ(last->filesDone, 9u);
  EXPECT_EQ(last->filesTotal, 9u);
  EXPECT_EQ(last->done, last->total);

  // A second scan with the cache it produced reads nothing and emits no "scan" event.
  auto app2 = std::make_shared<RecordingApp>();
  auto again = run(scan_folder(app2, d.path(), entries, r->cache, false, cancel));
  ASSERT_TRUE(again);
  EXPECT_EQ(paths_of(again->to_fetch), (std::vector<std::string>{"3", "absent"}));
  EXPECT_EQ(app2->events().size(), 0u);
}

TEST(HashScan, CancelFailsEveryJobNotYetStarted) {
  TempDir d;
  std::vector<FileEntry> entries;
  for (int i = 0; i < 6; ++i) {
    put(d / std::to_string(i), "x");
    entries.push_back(entry_for(std::to_string(i), "x"));
  }
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto r = run(scan_folder(std::make_shared<RecordingApp>(), d.path(), entries, {}, false, cancel));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::make("cancelled", "cancelado"));
}

TEST(HashScan, AFileThatVanishesFailsWithItsSystemError) {
  TempDir d;
  put(d / "a", "abc");
  put(d / "b", "abc");
  auto quick = quick_check_task(d.path(), {entry_for("a", "abc"), entry_for("b", "abc")}, {}, false);
  ASSERT_TRUE(quick);
  ASSERT_EQ(quick->jobs.size(), 2u);
  fs::remove(d / "b");
  auto r =
      run(hash_scan(std::make_shared<RecordingApp>(), std::move(*quick), std::make_shared<std::atomic<bool>>(false)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_NE(r.error().detail.find("(os error 2)"), std::string::npos) << r.error().detail;
}

}  // namespace
}  // namespace vl
