// Crash collection into report folders and the performance-log rotation, on real files.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "shared/crash_collect.hpp"
#include "support/temp_dir.hpp"
#include "util/crypto.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

class CrashCollect : public ::testing::Test {
 protected:
  fs::path base() const { return dir_.path(); }
  fs::path log(std::string_view f) const { return dir_ / "log" / std::string(f); }
  size_t folders() const { return listar_pastas_crash(base()).size(); }
  test::TempDir dir_;
};

// A crash text made only of blanks (space, CR, tab, form feed, newline) files nothing, while a
// single non-blank character is enough to file one folder.
TEST_F(CrashCollect, BlankCrashIsNoCrashAndOneLetterIs) {
  test::write_file(log("crash.txt"), " \r\n\t\f\n");
  collect_crash(base(), "x", true);
  EXPECT_EQ(folders(), 0u);
  test::write_file(log("crash.txt"), "a");
  collect_crash(base(), "x", true);
  EXPECT_EQ(folders(), 1u);
}

TEST_F(CrashCollect, FiledOnceWithItsFilesAndMeta) {
  test::write_file(log("crash.txt"), "access violation\n");
  test::write_file(log("exception.txt"), "stack");
  test::write_file(log("Crash-2024.DMP"), "old");
  test::write_file(log("crash-2025.dmp"), "new");
  test::write_file(log("crash.dmp.bak"), "not a dump");
  // The timestamps make Crash-2024.DMP the newest dump: crash.dmp.bak is newer still, but its name
  // does not end in .dmp. The upper-case extension still counts, and the dump chosen is copied
  // under the name crash.dmp.
  fs::last_write_time(log("crash-2025.dmp"), fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(log("Crash-2024.DMP"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(log("crash.dmp.bak"), fs::file_time_type::clock::now());
  // With a seq of -1 in state.json, "seq" is written as null in meta.json while the version is
  // kept.
  test::write_file(pasta_launcher(base()) / "state.json", R"({"version":"2.1","seq":-1,"installed":true})");

  collect_crash(base(), "jogador", true);
  // The same crash text collected again adds no folder and leaves the first meta.json untouched,
  // as the "jogador" account below shows.
  collect_crash(base(), std::nullopt, std::nullopt);
  auto list = listar_pastas_crash(base());
  ASSERT_EQ(list.size(), 1u);
  // The folder is named by the SHA-256 hex of the crash text, so the same text always maps to the
  // same folder.
  EXPECT_EQ(list[0].nome, sha256_hex(std::string_view("access violation\n")));
  const fs::path f = list[0].caminho;
  EXPECT_EQ(test::read_file(f / "crash.txt"), "access violation\n");
  EXPECT_EQ(test::read_file(f / "exception.txt"), "stack");
  EXPECT_FALSE(fs::exists(f / "desempenho.log"));
  EXPECT_EQ(test::read_file(f / "crash.dmp"), "old");
  EXPECT_EQ(test::read_file(f / "meta.json"),
            R"({"fechou":true,"versaoCliente":"2.1","seq":null,"conta":"jogador","dmp":"Crash-2024.DMP"})");
  auto meta = ler_meta_crash(base(), f / "meta.json");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->dmp, "Crash-2024.DMP");

  // Sent: its name in enviados.txt (with trailing blanks) keeps the same crash from being filed again.
  const std::string nome = list[0].nome;
  fs::remove_all(f);
  // The sent list names this crash among other lines, with trailing blanks on its line. Collecting
  // with crash.txt still present files nothing, so trailing blanks are ignored when names are
  // matched.
  test::write_file(sent_crashes_path(base()), "outro\n" + nome + " \r");
  collect_crash(base(), std::nullopt, std::nullopt);
  EXPECT_EQ(folders(), 0u);
}

// state.json is read by the shared JSON reader: what it refuses gives no version, and never a crash.
TEST_F(CrashCollect, StateTheReaderRefusesGivesNoVersion) {
  // State texts the reader refuses: a million-deep nesting, a deep array inside an object, a lone
  // surrogate escape, a raw 0xff byte and trailing text after the object.
  const std::string states[] = {
      std::string(1'000'000, '['),
      R"({"version":"2.1","seq":3,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
      R"({"version":"2.\udc00","seq":3})", "{\"version\":\"2.\xff\",\"seq\":3}", R"({"version":"2.1","seq":3} x)"};
  int n = 0;
  for (const auto& state : states) {
    test::write_file(pasta_launcher(base()) / "state.json", state);
    test::write_file(log("crash.txt"), "crash " + std::to_string(++n));
    collect_crash(base(), "x", true);
    // The folder is found by hashing the crash text, which differs on each pass.
    const fs::path f = pasta_crash(base()) / sha256_hex("crash " + std::to_string(n));
    EXPECT_EQ(test::read_file(f / "meta.json"),
              R"({"fechou":true,"versaoCliente":null,"seq":null,"conta":"x","dmp":null})")
        << state.substr(0, 30);
    fs::remove_all(f);
  }
  // A well-formed state after the refused ones still gives both the version and a seq of 3.
  test::write_file(pasta_launcher(base()) / "state.json", R"({"version":"2.1","seq":3})");
  test::write_file(log("crash.txt"), "crash ok");
  collect_crash(base(), "x", true);
  EXPECT_EQ(test::read_file(pasta_crash(base()) / sha256_hex(std::string_view("crash ok")) / "meta.json"),
            R"({"fechou":true,"versaoCliente":"2.1","seq":3,"conta":"x","dmp":null})");
}

TEST_F(CrashCollect, KeepsTheFiveNewestAndIgnoresOtherNames) {
  const fs::path crash = pasta_crash(base());
  const auto now = fs::file_time_type::clock::now();
  // Five folders with 64-character names, aged 10 down to 6 hours, so the one named 'a' is the
  // oldest.
  for (int i = 0; i < 5; ++i) {
    fs::path p = crash / std::string(64, static_cast<char>('a' + i));
    fs::create_directories(p);
    fs::last_write_time(p, now - std::chrono::hours(10 - i));
  }
  // A 63-character name is not a crash folder: it is not counted and is not pruned, however old.
  fs::create_directories(crash / std::string(63, 'z'));
  fs::last_write_time(crash / std::string(63, 'z'), now - std::chrono::hours(100));
  test::write_file(log("crash.txt"), "novo");
  // The new crash makes six folders, and only the oldest, 'a', is removed, which leaves five.
  collect_crash(base(), std::nullopt, false);
  EXPECT_EQ(folders(), 5u);
  EXPECT_FALSE(fs::exists(crash / std::string(64, 'a')));
  EXPECT_TRUE(fs::exists(crash / std::string(64, 'b')));
  EXPECT_TRUE(fs::exists(crash / std::string(63, 'z')));
}

TEST_F(CrashCollect, PerformanceLogMovesOnlyWhenLongerThan20Bytes) {
  test::write_file(previous_performance_log_path(base()), "older");
  // Exactly 20 bytes stays in place and the previous log keeps its own contents. Only at 21 bytes
  // does the log move over it.
  test::write_file(log("desempenho.log"), std::string(20, 'x'));
  rotacionar_desempenho(base());
  EXPECT_TRUE(fs::exists(log("desempenho.log")));
  EXPECT_EQ(test::read_file(previous_performance_log_path(base())), "older");
  test::write_file(log("desempenho.log"), std::string(21, 'x'));
  rotacionar_desempenho(base());
  EXPECT_FALSE(fs::exists(log("desempenho.log")));
  EXPECT_EQ(test::read_file(previous_performance_log_path(base())), std::string(21, 'x'));
}

// The dump's size is that of the file opened: a small file put at its name once a dump past the bound is
// open lets nothing of the large one be read (the copy would take it whole, only to throw it away).
TEST_F(CrashCollect, ADumpPastTheBoundIsNotReadWhenASmallFileTakesItsName) {
  test::write_file(log("crash.txt"), "crash");
  ASSERT_TRUE(test::write_sparse_file(log("crash-1.dmp"), MAX_DUMP_BYTES, "MDMP"));
  test::write_file(log("small"), "MDMP");
  // inotify watches the inode, not the name, so after the rename in the hook an IN_ACCESS event
  // can come only from a read of the large dump.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, log("crash-1.dmp").c_str(), IN_ACCESS), 0);
  // The hook runs once the dump is open and puts the small file at its name. Its size must not be
  // what decides, because the open file is the large one.
  crash_dump_opened_hook_for_tests([&] { fs::rename(log("small"), log("crash-1.dmp")); });
  collect_crash(base(), "x", true);
  // The hook is cleared so later collections in this process run without the rename.
  crash_dump_opened_hook_for_tests(nullptr);

  alignas(inotify_event) char events[4096];
  bool read = false;
  // The descriptor is non-blocking, so the loop ends when read finds no event left.
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      read = read || (e->mask & IN_ACCESS) != 0;
      // Each event is a fixed header followed by e->len name bytes, so the offset steps by both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  EXPECT_FALSE(read) << "the large dump was read";
  auto list = listar_pastas_crash(base());
  ASSERT_EQ(list.size(), 1u);
  // Neither dump is filed, no partial copy is left behind, and meta.json records no dump.
  EXPECT_FALSE(fs::exists(list[0].caminho / "crash.dmp"));
  EXPECT_FALSE(fs::exists(list[0].caminho / "crash.dmp.tmp"));
  EXPECT_EQ(ler_meta_crash(base(), list[0].caminho / "meta.json")->dmp, std::nullopt);
}

// A report carries files away and the pruning deletes folders: links planted in the log folder or at the
// crash folder are neither filed nor listed, and nothing they point at is changed.
TEST_F(CrashCollect, PlantedLinksAreNeitherFiledNorPruned) {
  test::TempDir outside;
  const std::string secret = "outside secret";
  test::write_file(outside / "secret", secret);
  for (int i = 0; i < 6; ++i)
    test::write_file(outside / "crash" / std::string(64, static_cast<char>('a' + i)) / "crash.txt", "x");
  fs::create_directories(pasta_launcher(base()));
  // The crash folder is a link to six folders outside. Six is more than the five kept, so a
  // pruning that followed the link would delete one.
  fs::create_directory_symlink(outside / "crash", pasta_crash(base()));
  EXPECT_EQ(folders(), 0u) << "folders reached through a link are not the launcher's";

  fs::create_directories(dir_ / "log");
  // The crash text itself is a link, so nothing is filed and the secret is not copied.
  fs::create_symlink(outside / "secret", log("crash.txt"));
  collect_crash(base(), "x", true);
  EXPECT_EQ(folders(), 0u) << "a crash text behind a link is no crash";

  fs::remove(log("crash.txt"));
  test::write_file(log("crash.txt"), "real crash");
  fs::create_symlink(outside / "secret", log("exception.txt"));
  // The exception text and the dump are links, so neither is filed with the real crash.
  fs::create_symlink(outside / "secret", log("crash-1.dmp"));
  collect_crash(base(), "x", true);
  auto list = listar_pastas_crash(base());
  ASSERT_EQ(list.size(), 1u);
  // Filing the real crash puts a real folder where the link stood, and the outside folders stay in
  // place.
  EXPECT_FALSE(fs::is_symlink(pasta_crash(base()))) << "the link gave way to a real folder";
  EXPECT_FALSE(fs::exists(list[0].caminho / "exception.txt"));
  EXPECT_FALSE(fs::exists(list[0].caminho / "crash.dmp"));
  EXPECT_EQ(ler_meta_crash(base(), list[0].caminho / "meta.json")->dmp, std::nullopt);

  EXPECT_EQ(test::read_file(outside / "secret"), secret);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(outside / "crash" / std::string(64, static_cast<char>('a' + i))));
}

// A hard link is another name of any file on the same disk, as a link is a way to one: a dump with more than
// one name is no dump of the client's, whether it had them when it was chosen or got one once it was open.
TEST_F(CrashCollect, ADumpWithOtherNamesIsRefusedAsALinkIs) {
  test::TempDir outside;
  const std::string secret = "outside secret";
  test::write_file(outside / "secret", secret);
  test::write_file(log("crash.txt"), "crash one");
  test::write_file(log("crash-1.dmp"), "own dump");
  fs::last_write_time(log("crash-1.dmp"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The hard link shares the secret's fresh timestamp, so it is the newest dump. It has two names,
  // so the older crash-1.dmp is the one filed.
  fs::create_hard_link(outside / "secret", log("crash-2.dmp"));
  collect_crash(base(), "x", true);
  auto list = listar_pastas_crash(base());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(test::read_file(list[0].caminho / "crash.dmp"), "own dump") << "the newest dump is another file";
  EXPECT_EQ(ler_meta_crash(base(), list[0].caminho / "meta.json")->dmp, "crash-1.dmp");

  fs::remove(log("crash-2.dmp"));
  test::write_file(log("crash.txt"), "crash two");
  // The second name is added only after the dump is open, and that is still enough to refuse it.
  crash_dump_opened_hook_for_tests([&] { fs::create_hard_link(log("crash-1.dmp"), outside / "other name"); });
  collect_crash(base(), "x", true);
  crash_dump_opened_hook_for_tests(nullptr);
  const fs::path two = pasta_crash(base()) / sha256_hex(std::string_view("crash two"));
  ASSERT_TRUE(fs::is_directory(two));
  EXPECT_FALSE(fs::exists(two / "crash.dmp"));
  EXPECT_FALSE(fs::exists(two / "crash.dmp.tmp"));
  EXPECT_EQ(ler_meta_crash(base(), two / "meta.json")->dmp, std::nullopt);
  EXPECT_EQ(test::read_file(outside / "secret"), secret);
}

}  // namespace
}  // namespace vl
