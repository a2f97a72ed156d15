// check and update as the page sees them: vl-invoke driven one command at a time against releases made by
// vl-publish and served by vl-patch-server on 127.0.0.1, with the game folder checked byte by byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/publish.hpp"
#include "support/update_session.hpp"
#include "support/wait.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vl::test;

using UpdateCommands = UpdateFixture;

// The release the scenarios start from: small files that go into blocks, a few large ones fetched as
// objects, one content at two paths.
std::vector<GeneratedFile> base_release() {
  std::vector<GeneratedFile> files = {{"system/Game.exe", 200'000, 1},
                                      {"data/big1.pak", 300'000, 2},
                                      {"data/big2.pak", 250'000, 3},
                                      {"data/copy1.dat", 5000, 4, true},
                                      {"data/copy2.dat", 5000, 4, true}};
  for (int i = 0; i < 40; ++i) files.push_back({"data/small/" + std::to_string(i) + ".bin", 3000, 100u + i});
  return files;
}

TEST_F(UpdateCommands, InstallUpdateOnlyWhatChangedAndRepair) {
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1);
  auto [c, u] = check_and_update();
  EXPECT_EQ(state_of(c), "install") << c;
  EXPECT_NE(c.find("\"files\":45,"), std::string::npos) << c;
  EXPECT_EQ(state_of(u), "ready") << u;
  EXPECT_NE(u.find("\"localVersion\":\"1.0\""), std::string::npos) << u;
  expect_same_tree(dir / "v1", dir / "game");
  EXPECT_EQ(*read_file(dir / "game/user/launcher/state.json"), R"({"version":"1.0","seq":1,"installed":true})");
  EXPECT_FALSE(fs::exists(dir / "game/user/launcher/tmp"));
  // One object for the two paths of the shared content; the small files arrive in whole blocks.
  EXPECT_GT(server->count("/manifest.vl"), 0u);
  for (const auto& r : server->log()) {
    if (r.path.starts_with("/objects/")) {
      EXPECT_EQ(r.count, 1u) << r.path;
    }
  }

  // A new release changing one large file: only its object is fetched.
  auto v2 = base_release();
  v2[1].seed = 77;
  make_tree(dir / "v2", v2);
  publish_and_serve(dir / "v2", "2.0", 2);
  std::tie(c, u) = check_and_update();
  EXPECT_EQ(state_of(c), "update") << c;
  EXPECT_NE(c.find("\"files\":1,"), std::string::npos) << c;
  EXPECT_EQ(state_of(u), "ready") << u;
  EXPECT_EQ(object_requests(), 1u);
  expect_same_tree(dir / "v2", dir / "game");

  // Damage a file behind the cache's back (same size, same time): only a full check sees it.
  const fs::path victim = dir / "game/data/small/7.bin";
  auto when = fs::last_write_time(victim);
  auto text = *read_file(victim);
  text[10] ^= 1;
  write_file(victim, text);
  fs::last_write_time(victim, when);
  auto l = launcher();
  l->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(l->answer("check")), "ready");
  l->send("check", R"({"full":true})");
  c = l->answer("check");
  EXPECT_EQ(state_of(c), "update") << c;
  EXPECT_NE(c.find("\"files\":1,"), std::string::npos) << c;
  l->send("update");
  EXPECT_EQ(state_of(l->answer("update")), "ready");
  expect_same_tree(dir / "v2", dir / "game");
}

TEST_F(UpdateCommands, BadBlockFallsBackToObjectsAndBadObjectFails) {
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1);
  // Garble every block (same size): each one's hash fails and its contents come as single objects.
  size_t blocks = 0;
  for (auto& e : fs::directory_iterator(release / "objects/blocos")) {
    auto t = *read_file(e.path());
    t[t.size() / 2] ^= 0x55;
    write_file(e.path(), t);
    ++blocks;
  }
  ASSERT_GT(blocks, 0u);
  auto [c, u] = check_and_update();
  EXPECT_EQ(state_of(u), "ready") << u;
  expect_same_tree(dir / "v1", dir / "game");
  EXPECT_EQ(object_requests(), blocks + 44u);  // every block once, then every content as an object

  // A garbled object has no fallback: the update fails, keeps what it wrote in cache.json, and the next
  // update has no plan left.
  auto v2 = base_release();
  v2[2].seed = 91;
  v2[3].seed = 92;
  v2[4].seed = 92;
  make_tree(dir / "v2", v2);
  publish_and_serve(dir / "v2", "2.0", 2);
  std::string bad;
  for (auto& e : fs::recursive_directory_iterator(release / "objects"))
    if (e.is_regular_file() && e.path().filename() == file_hash(dir / "v2/data/big2.pak")) bad = e.path();
  ASSERT_FALSE(bad.empty());
  auto t = *read_file(bad);
  t[t.size() / 2] ^= 0x55;
  write_file(bad, t);
  // The garbled object answers late, so the good one is written before the failure stops the phase.
  const std::string big2 = file_hash(dir / "v2/data/big2.pak");
  ASSERT_TRUE(server->set_faults({Fault::stall("/objects/" + big2.substr(0, 2) + "/" + big2, 1500, true, 1)}));
  auto l = launcher();
  l->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(l->answer("check")), "update");
  l->send("update");
  u = l->answer("update");
  EXPECT_EQ(error_code_of(u), "network") << u;
  EXPECT_NE(u.find("arquivo baixado não confere com a lista (corrompido no caminho)"), std::string::npos) << u;
  EXPECT_NE(read_file(dir / "game/user/launcher/cache.json")->find("\"data/copy1.dat\""), std::string::npos);
  EXPECT_EQ(file_hash(dir / "game/data/copy2.dat"), file_hash(dir / "v2/data/copy2.dat"));
  EXPECT_EQ(*read_file(dir / "game/user/launcher/state.json"), R"({"version":"1.0","seq":1,"installed":true})");
  l->send("update");
  EXPECT_NE(l->answer("update").find("nada a atualizar: verifique de novo"), std::string::npos);
}

TEST_F(UpdateCommands, TransfersSurviveServerFaults) {
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1);
  ASSERT_TRUE(
      server->set_faults({Fault::http_status("/objects/blocos/*", 503, 2), Fault::truncate("/objects/*", 100, 2),
                          Fault::reset_after("/objects/*", 1000, 1), Fault::reset_before("/objects/*", 1)}));
  // The waits before retries are the launcher's clock's, run twenty times as fast.
  auto l = launcher({}, {}, {"--time-scale", "0.05"});
  l->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(l->answer("check")), "install");
  l->send("update");
  auto u = l->answer("update");
  EXPECT_EQ(state_of(u), "ready") << u;
  expect_same_tree(dir / "v1", dir / "game");
}

TEST_F(UpdateCommands, CancelThenResumeFetchesOnlyWhatIsMissing) {
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1);
  // The two large objects crawl; everything else arrives at once.
  ASSERT_TRUE(server->set_faults(
      {Fault::drip("/objects/" + file_hash(dir / "v1/data/big1.pak").substr(0, 2) + "/*", 4096, 100),
       Fault::drip("/objects/" + file_hash(dir / "v1/data/big2.pak").substr(0, 2) + "/*", 4096, 100)}));
  auto l = launcher();
  l->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(l->answer("check")), "install");
  l->send("update");
  // Cancelled once every file but the two crawling ones is in place, so exactly those two are left.
  long at = 0;
  while ((at = l->LauncherProcess::wait_for("\"filesDone\":43,", static_cast<size_t>(at))) >= 0 &&
         l->lines[at].find("\"phase\":\"download\"") == std::string::npos)
    ++at;
  ASSERT_GE(at, 0) << "no download progress with every small file in place";
  l->send("cancel");
  auto u = l->answer("update", std::chrono::seconds(30));
  EXPECT_EQ(error_code_of(u), "cancelled") << u;
  ASSERT_TRUE(server->clear_faults());
  ASSERT_TRUE(server->clear_log());
  l->send("check", R"({"full":false})");
  auto c = l->answer("check");
  EXPECT_EQ(state_of(c), "install") << c;
  EXPECT_NE(c.find("\"files\":2,"), std::string::npos) << c;
  l->send("update");
  EXPECT_EQ(state_of(l->answer("update")), "ready");
  EXPECT_EQ(object_requests(), 2u);
  expect_same_tree(dir / "v1", dir / "game");
}

TEST_F(UpdateCommands, RollbackKeysAndOffline) {
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 5);
  write_file(dir / "game/user/launcher/state.json", R"({"version":"1.1","seq":6,"installed":true})");
  auto l = launcher();
  l->send("check", R"({"full":false})");
  auto c = l->answer("check");
  EXPECT_EQ(state_of(c), "offline") << c;
  EXPECT_NE(
      c.find(R"("error":{"code":"rollback","detail":"o servidor mandou a sequência 5 e esta pasta já está na 6"})"),
      std::string::npos)
      << c;
  l->send("update");
  EXPECT_NE(l->answer("update").find("nada a atualizar"), std::string::npos);
  l.reset();

  // No key: "soon" without the server when the game is announced and not installed, else "signature".
  fs::remove_all(dir / "game/user");
  ASSERT_TRUE(server->clear_log());
  for (bool soon : {true, false}) {
    config = write_config("   ", soon);
    auto k = launcher();
    k->send("check", R"({"full":false})");
    c = k->answer("check");
    if (soon)
      EXPECT_EQ(state_of(c), "soon") << c;
    else
      EXPECT_EQ(error_code_of(c), "signature") << c;
  }
  EXPECT_EQ(server->count("/manifest.vl"), 0u);

  // The server refuses the manifest: "offline" with the network error (or "soon" while announced).
  config = write_config(key->public_key, false);
  ASSERT_TRUE(server->set_faults({Fault::http_status("/manifest.vl", 404)}));
  auto o = launcher();
  o->send("check", R"({"full":false})");
  c = o->answer("check");
  EXPECT_EQ(state_of(c), "offline") << c;
  EXPECT_NE(c.find(R"("reason":"http","http":404})"), std::string::npos) << c;
  EXPECT_EQ(c.find("fetch"), std::string::npos) << c;
}

TEST_F(UpdateCommands, PackagesTagsSeedsAndRemovals) {
  auto files = base_release();
  files.push_back({"data/ui/classico.pak", 1000, 300, true});
  files.push_back({"data/ui/hd.pak", 1000, 301, true});
  files.push_back({"user/config.ini", 100, 302, true});
  make_tree(dir / "v1", files);
  make_tree(dir / "pk/ceu", {{"data/sky.pak", 2000, 400, true}, {"data/big2.pak", 700, 401, true}});
  write_file(dir / "pk/packages.json", R"({"tags": {"data/ui/classico.pak": "classico", "data/ui/hd.pak": "hd"},
      "tweaks": [{"id": "ceu", "ordem": 1, "nome": {"en": "Sky"}, "dir": "ceu"}]})");
  write_file(dir / "game/old/gone.txt", "x");
  fs::create_directories(dir / "game/old/folder.txt");
  publish_and_serve(dir / "v1", "1.0", 1,
                    ReleaseSpec{.removed = {"old/gone.txt", "old/folder.txt", "data/big1.pak"},
                                .seed = {"user/config.ini"},
                                .packages = dir / "pk/packages.json"});
  auto [c, u] = check_and_update();
  EXPECT_EQ(state_of(u), "ready") << u;
  EXPECT_NE(c.find(R"("tweaks":[{"id":"ceu","nome":{"en":"Sky"},"desc":{},"bytes":)"), std::string::npos) << c;
  EXPECT_FALSE(fs::exists(dir / "game/old/gone.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "game/old/folder.txt"));
  EXPECT_TRUE(fs::exists(dir / "game/data/big1.pak"));  // listed in files: not removed
  EXPECT_TRUE(fs::exists(dir / "game/data/ui/classico.pak"));
  EXPECT_TRUE(fs::exists(dir / "game/data/ui/hd.pak"));
  EXPECT_EQ(file_hash(dir / "game/user/config.ini"), file_hash(dir / "v1/user/config.ini"));
  EXPECT_EQ(read_file(dir / "game/user/launcher/cache.json")->find("user/config.ini"), std::string::npos);

  // The player's own seed file stays; the package goes on, the dark theme and no HD interface drop files.
  write_file(dir / "game/user/config.ini", "mine");
  write_file(dir / "game/user/launcher/prefs.json", R"({"tweaks":["ceu"]})");
  write_file(dir / "game/user/system.ini", "[gameOption]\r\ntema=0\r\nuihd=0\r\n");
  std::tie(c, u) = check_and_update();
  EXPECT_EQ(state_of(c), "update") << c;
  EXPECT_EQ(state_of(u), "ready") << u;
  EXPECT_EQ(*read_file(dir / "game/user/config.ini"), "mine");
  EXPECT_EQ(file_hash(dir / "game/data/sky.pak"), file_hash(dir / "pk/ceu/data/sky.pak"));
  EXPECT_EQ(file_hash(dir / "game/data/big2.pak"), file_hash(dir / "pk/ceu/data/big2.pak"));
  EXPECT_FALSE(fs::exists(dir / "game/data/ui/classico.pak"));
  EXPECT_FALSE(fs::exists(dir / "game/data/ui/hd.pak"));

  // Package off, classic theme: the package's own file goes, the base file comes back.
  write_file(dir / "game/user/launcher/prefs.json", R"({"tweaks":[]})");
  write_file(dir / "game/user/system.ini", "[gameOption]\r\ntema=1\r\n");
  std::tie(c, u) = check_and_update();
  EXPECT_EQ(state_of(u), "ready") << u;
  EXPECT_FALSE(fs::exists(dir / "game/data/sky.pak"));
  EXPECT_EQ(file_hash(dir / "game/data/big2.pak"), file_hash(dir / "v1/data/big2.pak"));
  EXPECT_TRUE(fs::exists(dir / "game/data/ui/classico.pak"));
  EXPECT_TRUE(fs::exists(dir / "game/data/ui/hd.pak"));
}

TEST_F(UpdateCommands, TwoChecksAtOnceOneIsBusy) {
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1);
  ASSERT_TRUE(server->set_faults({Fault::stall("/manifest.vl", 1500, false, 1)}));
  auto l = launcher();
  l->send("check", R"({"full":false})");
  l->send("check", R"({"full":false})");
  auto first = l->answer("check");
  auto second = l->answer("check");
  EXPECT_NE(first.find(R"({"code":"busy","detail":"já existe uma verificação ou atualização em andamento"})"),
            std::string::npos)
      << first;
  EXPECT_EQ(state_of(second), "install") << second;
  // The flag came back: a third check runs.
  l->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(l->answer("check")), "install");
}

TEST_F(UpdateCommands, SpaceRuleOnASmallVolume) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1);
  fs::remove_all(dir / "game");
  fs::create_directories(dir / "game");
  ASSERT_EQ(::mount("tmpfs", (dir / "game").c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
  auto [c, u] = check_and_update();
  EXPECT_EQ(error_code_of(u), "space") << u;
  EXPECT_NE(u.find(" livres, "), std::string::npos) << u;
  EXPECT_NE(u.find(" necessários"), std::string::npos) << u;
  EXPECT_EQ(object_requests(), 0u);
  ::umount((dir / "game").c_str());
}

// The process whose executable is `exe`, other than `not_this`; -1 when none.
pid_t process_of(const fs::path& exe, pid_t not_this) {
  for (auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe && std::stoi(name) != not_this) return std::stoi(name);
  }
  return -1;
}

// Gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
}

// Seconds since the process started, from its start time in clock ticks after boot.
double age_of(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto up = read_file("/proc/uptime");
  if (!stat || !up) return 1e9;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return 1e9;
  std::istringstream fields(stat->substr(close + 2));
  std::string f;
  for (int i = 3; i <= 22 && fields >> f; ++i) {
  }
  return std::stod(*up) - std::stod(f) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST_F(UpdateCommands, SelfUpdateStartsTheNewLauncherWhichCleansUp) {
  // The launcher is a copy of vl-invoke in the game folder; the release names the same program with one
  // byte more, so it runs just as well and has another digest.
  const fs::path exe = dir / "game" / "launcher";
  copy_program(tool_path("vl-invoke"), exe);
  std::string next = *read_file(exe);
  next.push_back('\0');
  write_file(dir / "next-launcher", next);
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1, ReleaseSpec{.launcher = dir / "next-launcher"});

  // Switched off by the variable, even when empty: the check goes on to the scan.
  auto off = launcher({"VL_NO_SELF_UPDATE="}, exe);
  off->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(off->answer("check")), "install");
  off.reset();

  auto l = launcher({}, exe);
  l->send("check", R"({"full":false})");
  auto c = l->answer("check");
  EXPECT_EQ(state_of(c), "restarting") << c;
  EXPECT_TRUE(l->wait_for("{\"exit\":0}"));
  EXPECT_TRUE(l->wait_for("\"phase\":\"self-update\""));
  EXPECT_EQ(file_hash(exe), vl::sha256_hex(next));
  EXPECT_FALSE(fs::exists(dir / "game/launcher.new"));
  EXPECT_FALSE(fs::exists(dir / "game/user/launcher/tmp/launcher.zst"));

  // The new launcher runs from the game folder with exactly one argument, and waits for the old one.
  pid_t fresh = process_of(exe, l->pid());
  ASSERT_GT(fresh, 0);
  auto cmdline = read_file("/proc/" + std::to_string(fresh) + "/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_EQ(*cmdline,
            exe.string() + std::string(1, '\0') + "--wait-pid=" + std::to_string(l->pid()) + std::string(1, '\0'));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(fresh) + "/cwd"), dir / "game");
  // It waits for the old one up to 15 s, then cleans up anyway: the leftover may be gone only once the new
  // launcher has run that long (a slow machine gets there). The pause gives one that does not wait the time
  // to clean up wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool old_kept = fs::exists(dir / "game/launcher.old");
  const double age = age_of(fresh);
  EXPECT_TRUE(old_kept || age >= 14) << "the new launcher did not wait for the old one (it ran " << age << " s)";

  l.reset();  // the old launcher ends
  EXPECT_TRUE(vl::test::wait_until([&] { return ended(fresh); }));
  EXPECT_FALSE(fs::exists(dir / "game/launcher.old"));
  EXPECT_EQ(file_hash(exe), vl::sha256_hex(next));

  // The new launcher is the release's: the next check scans instead of replacing itself.
  auto again = launcher({}, exe);
  again->send("check", R"({"full":false})");
  EXPECT_EQ(state_of(again->answer("check")), "install");
}

// A driver that stands in for a launcher at another path (vl-invoke --exe) replaces that path: its own
// program stays as it was, byte for byte.
TEST_F(UpdateCommands, SelfUpdateReplacesTheNamedLauncherNotTheDriver) {
  const fs::path driver = dir / "driver" / "vl-invoke";
  fs::create_directories(dir / "driver");
  fs::create_directories(dir / "bin");
  copy_program(tool_path("vl-invoke"), driver);
  const std::string driver_bytes = *read_file(driver);
  // The named launcher: a program that ends at once; the release's is the same with one byte more.
  const fs::path exe = dir / "bin" / "launcher";
  copy_program("/bin/true", exe);
  const std::string old_bytes = *read_file(exe);
  write_file(dir / "next-launcher", old_bytes + '\0');
  make_tree(dir / "v1", base_release());
  publish_and_serve(dir / "v1", "1.0", 1, ReleaseSpec{.launcher = dir / "next-launcher"});

  auto l = launcher({}, driver, {"--exe", exe.string()});
  l->send("check", R"({"full":false})");
  auto c = l->answer("check");
  EXPECT_EQ(state_of(c), "restarting") << c;
  EXPECT_TRUE(l->wait_for("{\"exit\":0}"));
  l.reset();

  // Compared by digest: a failure shows two lines, not two programs.
  EXPECT_EQ(file_hash(driver), vl::sha256_hex(driver_bytes));
  EXPECT_FALSE(fs::exists(dir / "driver/vl-invoke.old"));
  EXPECT_FALSE(fs::exists(dir / "driver/vl-invoke.new"));
  EXPECT_EQ(file_hash(exe), vl::sha256_hex(old_bytes + '\0'));
  EXPECT_EQ(file_hash(dir / "bin/launcher.old"), vl::sha256_hex(old_bytes));
}

}  // namespace
