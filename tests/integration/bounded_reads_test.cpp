// Every file the launcher reads can be a sparse file of tens of gigabytes (it costs whoever makes it
// nothing) or a pipe that nobody writes to. Each reads at once as the unreadable file its reader knows what
// to do with (defaults, no accounts, a missing state), through the real functions and commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "games/abertura.hpp"
#include "games/login_local.hpp"
#include "games/vigia.hpp"
#include "reports/clock_ids.hpp"
#include "reports/falha.hpp"
#include "reports/reports_state.hpp"
#include "reports/feed.hpp"
#include "reports/sistema.hpp"
#include "shared/contas.hpp"
#include "shared/crash_collect.hpp"
#include "shared/prefs.hpp"
#include "shared/settings.hpp"
#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/publish.hpp"
#include "support/recording_app.hpp"
#include "support/report_world.hpp"
#include "support/sealed_world.hpp"
#include "update/check.hpp"
#include "update/install_state.hpp"
#include "update/update.hpp"
#include "util/json.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t k40GiB = 40ull << 30;

enum class Kind { Giant, Pipe };

const char* name_of(Kind k) { return k == Kind::Giant ? "40 GiB sparse file" : "pipe"; }

// Puts a giant sparse file ending in `tail`, or a pipe, at `p`, replacing whatever stood there.
::testing::AssertionResult plant(const fs::path& p, Kind k, std::string_view tail) {
  std::error_code ec;
  fs::remove(p, ec);
  fs::create_directories(p.parent_path(), ec);
  if (k == Kind::Giant && test::write_sparse_file(p, k40GiB, tail)) return ::testing::AssertionSuccess();
  if (k == Kind::Pipe && ::mkfifo(p.c_str(), 0644) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot make " << p;
}

// Runs `f`, failing the test when it is still at work after a limit that only catches a hang. A reader
// stuck on one of `pipes` is then set free (a writer comes and goes), so the suite goes on.
void without_hanging(const std::vector<fs::path>& pipes, const std::function<void()>& f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "still reading after two minutes: blocked on a pipe or reading a giant file whole";
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const auto& p : pipes) {
      int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
}

class BoundedReads : public ::testing::Test {
 public:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    test::seal_with_private_key_file(keys.path(), keys / "share");
    roots.proc = fixture / "proc";
    roots.sys = fixture / "sys";
    roots.os_release = fixture / "os-release";
    roots.pci_ids = fixture / "pci.ids";
  }
  void TearDown() override { platform::set_key_store(platform::KeyStore::Auto); }

  fs::path base() const { return w.game.path(); }
  fs::path data(std::string_view name) const { return w.data_dir() / name; }

  test::TempDir keys, fixture;
  test::ReportWorld w;
  platform::SystemRoots roots;
};

// One row per file: where it is, the text at the end of a giant copy (what a careless reader would take),
// what stands beside it, and what the launcher makes of it.
struct Row {
  std::string file;
  std::function<fs::path(BoundedReads&)> path;
  std::string tail;
  std::function<void(BoundedReads&)> before;
  std::function<void(BoundedReads&, Kind)> expect;
};

TEST_F(BoundedReads, EachFileReadsAsUnreadable) {
  const std::string valid_id(32, 'a');
  const std::vector<Row> rows = {
      {"prefs.json",
       [](auto& t) { return t.data("prefs.json"); },
       R"({"atalho":false})",
       {},
       [](auto& t, Kind) { EXPECT_EQ(load_prefs(t.base()), Prefs{}); }},
      // contas.dat that cannot be read takes the older login.dat over, as a missing one does.
      {"contas.dat", [](auto& t) { return contas_path(t.base()); }, "",
       [](auto& t) {
         ASSERT_TRUE(test::write_file(login_path(t.base()), *dpapi("velho\t" + std::string(64, 'A'), true)));
       },
       [](auto& t, Kind) {
         auto contas = carregar_contas(t.base());
         ASSERT_EQ(contas.size(), 1u);
         EXPECT_EQ(contas[0].conta, "velho");
       }},
      {"login.dat",
       [](auto& t) { return login_path(t.base()); },
       "velho\t",
       {},
       [](auto& t, Kind) { EXPECT_TRUE(carregar_contas(t.base()).empty()); }},
      {"login-local.dat",
       [](auto& t) { return login_local_path(t.base()); },
       "",
       {},
       [](auto& t, Kind) { EXPECT_FALSE(ler_login_local(t.base())); }},
      {"state.json",
       [](auto& t) { return t.data("state.json"); },
       R"({"seq":5})",
       {},
       [](auto& t, Kind) { EXPECT_EQ(read_state_file(t.base()), LocalState{}); }},
      {"cache.json",
       [](auto& t) { return t.data("cache.json"); },
       "{}",
       {},
       [](auto& t, Kind) { EXPECT_TRUE(read_cache_file(t.base()).empty()); }},
      {"ping.json",
       [](auto& t) { return t.data("ping.json"); },
       R"({"id":")" + valid_id + R"(","ultimo":5})",
       {},
       [valid_id](auto& t, Kind) {
         EXPECT_EQ(ler_estado(t.base()).id, "");
         auto id = id_instalacao(t.base());
         ASSERT_TRUE(id);
         EXPECT_NE(*id, valid_id);
       }},
      // With the site failing, a kept copy that cannot be read is no answer: the error is.
      {"feed cache", [](auto& t) { return t.data("feed-en.json"); }, R"({"format":1})",
       [](auto& t) { t.w.site->set_faults(R"([{"path":"/api/feed","kind":"status","status":500}])"); },
       [](auto& t, Kind) {
         auto r = run_to_completion(feed_command(t.w.state, "en"));
         ASSERT_FALSE(r) << *r;
         EXPECT_EQ(r.error().code, "network");
       }},
      // A pending report that cannot be read is neither sent nor deleted.
      {"falha-pendente.json",
       [](auto& t) { return pending_failure_path(t.base()); },
       "{}",
       {},
       [](auto& t, Kind) {
         check_failure_step(t.w.state, CheckOutcome{});
         EXPECT_FALSE(reports_state(*t.w.state).REENVIANDO_FALHA.load());
         EXPECT_TRUE(fs::exists(fs::symlink_status(pending_failure_path(t.base()))));
       }},
      // The game's settings read as the defaults of a file that exists.
      {"system.ini",
       [](auto& t) { return system_ini_path(t.base()); },
       "\n[gameOption]\nfps=60\ntema=2\n",
       {},
       [](auto& t, Kind) {
         const GameSettings g = get_game_settings(t.base());
         EXPECT_TRUE(g.exists);
         EXPECT_EQ(g.fps, 0);
         EXPECT_EQ(g.tema, 1);
         EXPECT_EQ(g.music, 50);
       }},
      {"status file",
       [](auto& t) { return status_jogo_path(t.base(), "c1"); },
       "\njogo\n",
       {},
       [](auto& t, Kind) { EXPECT_EQ(ler_status_jogo(t.base(), "c1", true), StatusJogo{}); }},
      {"crash.txt",
       [](auto& t) { return t.base() / "log" / "crash.txt"; },
       "access violation",
       {},
       [](auto& t, Kind) {
         collect_crash(t.base(), std::nullopt, true);
         EXPECT_TRUE(listar_pastas_crash(t.base()).empty());
       }},
      {"os-release",
       [](auto& t) { return t.roots.os_release; },
       "\nPRETTY_NAME=\"Huge\"\n",
       {},
       [](auto& t, Kind) { EXPECT_EQ(descrever_sistema(t.roots).windows, "Linux"); }},
      {"/proc/cpuinfo",
       [](auto& t) { return t.roots.proc / "cpuinfo"; },
       "\nprocessor\t: 0\nmodel name\t: Huge\n",
       {},
       [](auto& t, Kind) { EXPECT_FALSE(descrever_sistema(t.roots).cpu); }},
      // Without the id database an adapter is named by its ids.
      {"pci.ids", [](auto& t) { return t.roots.pci_ids; }, "\n10de  NVIDIA Corporation\n\t2504  GA106\n",
       [](auto& t) {
         const fs::path dev = t.roots.sys / "devices/pci0/0000:01:00.0";
         ASSERT_TRUE(test::write_file(dev / "vendor", "0x10de\n"));
         ASSERT_TRUE(test::write_file(dev / "device", "0x2504\n"));
         fs::create_directories(t.roots.sys / "class/drm/card0");
         fs::create_symlink(dev, t.roots.sys / "class/drm/card0/device");
       },
       [](auto& t, Kind) { EXPECT_EQ(descrever_sistema(t.roots).gpus, std::vector<std::string>{"10de:2504"}); }},
  };
  for (const Row& row : rows) {
    for (Kind kind : {Kind::Giant, Kind::Pipe}) {
      SCOPED_TRACE(row.file + " as a " + name_of(kind));
      BoundedReads& t = *this;
      for (const char* folder : {"user", "log"}) fs::remove_all(base() / folder);
      fs::remove_all(fixture.path());
      fs::create_directories(fixture.path());
      if (row.before) row.before(t);
      const fs::path p = row.path(t);
      ASSERT_TRUE(plant(p, kind, row.tail));
      without_hanging({p}, [&] { row.expect(t, kind); });
    }
  }
}

// Accounts can still be saved over a giant contas.dat, which is kept aside rather than lost.
TEST_F(BoundedReads, SavingOverAGiantAccountsFileKeepsItAside) {
  const fs::path contas = contas_path(base());
  ASSERT_TRUE(plant(contas, Kind::Giant, ""));
  ContaEdit e;
  e.apelido = "Nova";
  e.conta = "nova";
  e.senha = "segredo";
  e.perfil = "normal";
  auto saved = conta_salvar(base(), e);
  ASSERT_TRUE(saved) << saved.error().detail;
  auto contas_now = carregar_contas(base());
  ASSERT_EQ(contas_now.size(), 1u);
  EXPECT_EQ(contas_now[0].conta, "nova");
  std::vector<uint64_t> aside;
  for (const auto& f : fs::directory_iterator(contas.parent_path()))
    if (f.path().filename().string().starts_with("contas.dat.damaged-")) aside.push_back(fs::file_size(f.path()));
  EXPECT_EQ(aside, std::vector<uint64_t>{k40GiB});
}

// At start: the launcher answers its first commands with the defaults over giant preferences and accounts,
// and a local-test profile that cannot be read shows its message box.
TEST(BoundedReadsAtStart, GiantFilesAndPipesDoNotStopTheLauncher) {
  for (Kind kind : {Kind::Giant, Kind::Pipe}) {
    SCOPED_TRACE(name_of(kind));
    test::TempDir game, keys;
    const fs::path data = game / "user/launcher";
    ASSERT_TRUE(plant(data / "prefs.json", kind, R"({"atalho":false})"));
    ASSERT_TRUE(plant(data / "contas.dat", kind, ""));
    // No session bus: the launcher has only the key file, in a folder of the test's.
    const std::map<std::string, std::string> env = {{"VL_GAME_DIR", game.path().string()},
                                                    {"HOME", (keys / "home").string()},
                                                    {"XDG_DATA_HOME", (keys / "share").string()},
                                                    {"XDG_RUNTIME_DIR", keys.path().string()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", ""},
                                                    {"DISPLAY", ""},
                                                    {"WAYLAND_DISPLAY", ""}};
    // A launcher stuck on a pipe is killed at the end of the limit and fails below.
    auto r = test::run_process({test::tool_path("vl-invoke")}, env,
                               "{\"cmd\":\"get_prefs\"}\n{\"cmd\":\"contas_listar\"}\n", std::chrono::seconds(60));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = test::lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "{\"cmd\":\"get_prefs\",\"ok\":" + json::to_text(Prefs{}) + "}");
    EXPECT_EQ(lines[1], R"({"cmd":"contas_listar","ok":[]})");

    const fs::path profile = game / "perfil.json";
    ASSERT_TRUE(plant(profile, kind, "{}"));
    r = test::run_process({test::tool_path("vl-invoke"), "--local=" + profile.string()}, env, "{\"cmd\":\"info\"}\n",
                          std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 2);
    const std::string why = kind == Kind::Giant ? "File too large (os error 27)" : "Invalid argument (os error 22)";
    EXPECT_NE(r.out.find(json::quote("não consegui ler " + profile.string() + ": " + why).substr(1)), std::string::npos)
        << r.out;
  }
}

// check over a giant or piped state.json or cache.json answers as it does with the file missing.
class BoundedReadsCheck : public ::testing::Test, protected test::ServedRelease {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_release_key(tmp.path()));
    ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 30'000, 1}, {"data/a.pak", 2000, 2}}));
    auto s = publish_and_serve({});
    ASSERT_TRUE(s) << s.error();
    state = state_for(game.path());
  }
  Result<CheckResult> check() { return run_to_completion(run_check(state, app, false)); }

  test::TempDir tmp, game;
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app = std::make_shared<test::RecordingApp>();
};

TEST_F(BoundedReadsCheck, AnswersAsWithTheFileMissing) {
  ASSERT_TRUE(check());
  auto installed = run_to_completion(run_update(state, app));
  ASSERT_TRUE(installed) << installed.error().detail;
  const fs::path data = game / "user/launcher";
  for (const char* file : {"state.json", "cache.json"}) {
    for (Kind kind : {Kind::Giant, Kind::Pipe}) {
      SCOPED_TRACE(std::string(file) + " as a " + name_of(kind));
      fs::remove(data / file);
      auto missing = check();
      ASSERT_TRUE(missing) << missing.error().detail;
      ASSERT_TRUE(plant(data / file, kind, "{}"));
      Result<CheckResult> planted;
      without_hanging({data / file}, [&] { planted = check(); });
      ASSERT_TRUE(planted) << planted.error().code << " " << planted.error().detail;
      EXPECT_EQ(planted->state, missing->state);
      EXPECT_EQ(planted->localVersion, missing->localVersion);
      EXPECT_EQ(planted->installed, missing->installed);
      EXPECT_EQ(planted->files, missing->files);
      EXPECT_EQ(planted->downloadBytes, missing->downloadBytes);
      EXPECT_EQ(planted->error, missing->error);
    }
  }
}

}  // namespace
}  // namespace vl
