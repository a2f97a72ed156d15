// Game clients end to end: the stand-in client published as the game's executable, installed through update,
// started, watched, reopened and taken over by the launcher's supervisor on its own thread (vl-invoke).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "shared/contas.hpp"
#include "platform/process.hpp"
#include "shared/crash_collect.hpp"
#include "support/launcher_process.hpp"
#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "support/wait.hpp"
#include "util/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vl::test;
using namespace std::chrono_literals;

// Parses without checking for errors: text that is not JSON gives a document that is neither
// object nor array, which is why callers test IsObject or IsArray before reading members.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

// Starts the game's program outside any launcher, as a player would, with only PATH and the
// ZEP_JOGO id set. The folder is created first because the process runs in it.
pid_t start_by_hand(const fs::path& exe, const fs::path& cwd, const std::string& id) {
  fs::create_directories(cwd);
  return start_process({exe.string()}, cwd, {{"ZEP_JOGO", id}, {"PATH", "/usr/bin:/bin"}}, false);
}

class Jogos : public ::testing::Test, protected ServedRelease {
 protected:
  void SetUp() override {
    game = dir / "game";
    fs::create_directories(game);
    ASSERT_TRUE(make_release_key(dir.path()));
    config = dir / "config.json";
    ASSERT_TRUE(write_launcher_config(config, key->public_key));

    // The stand-in is published as the game's executable and arrives through an install like any file.
    fs::create_directories(dir / "src/system");
    copy_program(tool_path("vl-fake-game"), dir / "src/system/Game.exe");
    write_file(dir / "src/data/a.dat", "dados");
    auto started = publish_and_serve({});
    ASSERT_TRUE(started) << started.error();

    auto l = launcher();
    // A check must come before the update, and the update must report the ready state before any
    // account is saved or any client is started.
    l->send("check", R"({"full":false})");
    ASSERT_NE(l->answer("check"), "");
    l->send("update");
    std::string u = l->answer("update");
    ASSERT_NE(u.find("\"state\":\"ready\""), std::string::npos) << u;
    // Each save goes to the launcher made just above, so the three answers are read only after all
    // three sends, one per account, in send order.
    save("Um", "login1", "pw1", "leve", false);
    save("Dois", "login2", "pw2", "normal", false);
    save("Tres", "login3", "pw3", "normal", true);
    for (int i = 0; i < 3; ++i) {
      std::string a = l->answer("conta_salvar");
      ASSERT_NE(a.find("\"ok\""), std::string::npos) << a;
    }
    // Dropping the setup launcher means each test starts from launchers of its own, and its output
    // lines do not mix with setup's.
    launchers.clear();
  }

  void TearDown() override {
    // Launchers go first, so no supervisor starts a new client while the sweep below runs.
    launchers.clear();
    // No stand-in outlives its test.
    const std::string mine = fs::canonical(dir.path()).string();
    for (uint32_t pid : vl::platform::list_processes()) {
      auto img = vl::platform::image_of(pid);
      if (img && img->starts_with(mine)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Children started by hand are reaped only after the kill above, so waitpid does not block.
    for (pid_t p : by_hand) waitpid(p, nullptr, 0);
  }

  void save(const std::string& apelido, const std::string& login, const std::string& senha, const std::string& perfil,
            bool reabrir) {
    // A null id makes conta_salvar create a new account rather than edit one.
    saves.push_back(R"({"v":{"id":null,"apelido":")" + apelido + R"(","conta":")" + login + R"(","senha":")" + senha +
                    R"(","perfil":")" + perfil + R"(","reabrir":)" + (reabrir ? "true" : "false") +
                    R"(,"principal":false}})");
    launchers.back()->send("conta_salvar", saves.back());
  }

  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e = {{"VL_PATCH_URL", server->url()},
                                            {"VL_GAME_DIR", game.string()},
                                            {"VL_NO_SELF_UPDATE", "1"},
                                            {"HOME", (dir / "home").string()},
                                            {"XDG_DATA_HOME", (dir / "share").string()},
                                            {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                            {"DBUS_SESSION_BUS_ADDRESS", ""},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"VL_FAKE_GAME_PLAN", (dir / "plan-{}.txt").string()},
                                            {"VL_FAKE_GAME_RECORD", (dir / "rec-{}.json").string()}};
    // Entries in extra_env are applied last, so a test can override any of the variables above.
    for (const auto& [k, v] : extra_env) e[k] = v;
    return e;
  }

  LauncherProcess* launcher(std::vector<std::string> args = {}) {
    fs::create_directories(dir / "run");
    std::vector<std::string> a = {"--config", config.string()};
    // An empty time_scale passes no --time-scale flag, so the launcher keeps its real waits. The
    // default 0.05 makes them twenty times shorter.
    if (!time_scale.empty()) a.insert(a.end(), {"--time-scale", time_scale});
    a.insert(a.end(), args.begin(), args.end());
    launchers.push_back(std::make_unique<LauncherProcess>(a, env()));
    return launchers.back().get();
  }

  void plan(const std::string& id, const std::string& text) { write_file(dir / ("plan-" + id + ".txt"), text); }

  // What the stand-in of this account received, once it wrote it.
  rapidjson::Document record(const std::string& id) {
    // Waits for the file to appear. If it never does, the "{}" fallback parses to an empty object,
    // so member lookups on it fail the test rather than crash it.
    fs::path p = dir / ("rec-" + id + ".json");
    EXPECT_TRUE(vl::test::wait_until([&] { return fs::exists(p); })) << id;
    return parse(read_file(p).value_or("{}"));
  }

  void open(LauncherProcess* l, const std::string& ids, bool automatic = false) {
    // With automatic true the request is marked as a reopening. A test that opens clients this way
    // expects no further minimise line.
    l->send("jogos_abrir", R"({"ids":)" + ids + R"(,"lang":"pt-BR","auto":)" + (automatic ? "true" : "false") + "}");
  }

  // The payload of the n-th (from 0) line of an event at or after `from`.
  std::string event(LauncherProcess* l, const std::string& name, const std::string& holding = "", size_t from = 0,
                    std::chrono::seconds limit = 60s) {
    for (;;) {
      // Looks for lines that begin the named event. A line that lacks `holding` is skipped and the
      // search resumes just after it, so the first matching line wins. A timeout returns "".
      long i = l->wait_for("{\"event\":\"" + name + "\"", from, limit);
      if (i < 0) return "";
      if (l->lines[i].find(holding) != std::string::npos) return l->lines[i];
      from = static_cast<size_t>(i) + 1;
    }
  }

  TempDir dir;
  fs::path game, config;
  std::vector<std::unique_ptr<LauncherProcess>> launchers;
  std::vector<std::string> saves;
  std::vector<pid_t> by_hand;
  std::string time_scale = "0.05";
  std::map<std::string, std::string> extra_env;
};

TEST_F(Jogos, StartsWithArgumentsFolderAndEnvironmentFourSecondsApart) {
  // Clearing the scale gives the gate between starts its real four seconds, which the creation
  // times below are measured against.
  time_scale.clear();  // the real gate
  plan("c1", "status entrou\nforever\n");
  plan("c2", "status jogo Heroi 12 Vale\nforever\n");
  auto* l = launcher();
  open(l, R"(["c1","c2"])");
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":2})");
  EXPECT_GE(l->wait_for(R"({"window":"minimize"})"), 0);

  auto r1 = record("c1");
  auto r2 = record("c2");
  const fs::path exe = fs::canonical(game / "system/Game.exe");
  ASSERT_TRUE(r1.IsObject() && r2.IsObject());
  EXPECT_EQ(std::string(r1["args"][0].GetString()), exe.string());
  EXPECT_EQ(r1["args"].Size(), 2u);
  EXPECT_EQ(std::string(r1["args"][1].GetString()), "VLM7Q2K9XA");
  EXPECT_EQ(fs::path(r1["cwd"].GetString()), fs::canonical(game));
  const auto& e1 = r1["env"];
  // Outside local mode the log-in travels in the environment, as the account name, a tab and the
  // password's hash, never the plain password.
  EXPECT_EQ(std::string(e1["ZEP_LOGIN"].GetString()), "login1\t" + *vl::hash_senha("pw1"));
  EXPECT_EQ(std::string(e1["ZEP_JOGO"].GetString()), "c1");
  EXPECT_EQ(std::string(e1["ZEP_ATALHO"].GetString()), "1");
  EXPECT_EQ(std::string(e1["ZEP_PERFIL"].GetString()), "leve");
  EXPECT_EQ(std::string(e1["ZEP_FPS_FUNDO"].GetString()), "20");
  // Dois was saved with profile normal, and its client receives no ZEP_PERFIL at all.
  EXPECT_FALSE(r2["env"].HasMember("ZEP_PERFIL"));

  // The next start waits four seconds from the end of the one before.
  auto t1 = vl::platform::times_of(r1["pid"].GetUint());
  auto t2 = vl::platform::times_of(r2["pid"].GetUint());
  ASSERT_TRUE(t1 && t2);
  // Creation times count in 100 ns units, so 39,000,000 units is 3.9 s. That leaves a tenth of a
  // second of slack under the four-second gap.
  EXPECT_GE(t2->criado - t1->criado, 39'000'000u);

  // Nothing of the launcher's is open in the client but its null standard streams.
  std::vector<std::string> fds;
  // Lists the client's open descriptors through /proc. Any descriptor inherited from the launcher
  // would show up here beside the three standard streams.
  for (auto& f : fs::directory_iterator("/proc/" + std::to_string(r1["pid"].GetUint()) + "/fd"))
    fds.push_back(f.path().filename().string() + "->" + fs::read_symlink(f.path()).string());
  EXPECT_EQ(fds.size(), 3u);
  for (const auto& f : fds) EXPECT_NE(f.find("/dev/null"), std::string::npos) << f;

  EXPECT_NE(event(l, "jogos", R"("estado":"jogo","personagem":"Heroi","nivel":12,"mapa":"Vale")"), "");
  EXPECT_NE(event(l, "jogos", R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"selecao")"), "");
  l->send("jogos_painel");
  std::string painel = l->answer("jogos_painel");
  EXPECT_LT(painel.find("\"contaId\":\"c1\""), painel.find("\"contaId\":\"c2\"")) << painel;
  // The panel counts running clients against the limit of six.
  EXPECT_NE(painel.find("\"abertos\":2,\"limite\":6,"), std::string::npos) << painel;
  EXPECT_NE(read_file(game / "user/system.ini")->find("lang=pt"), std::string::npos);
  auto abertos = parse(*read_file(game / "user/launcher/abertos.json"));
  ASSERT_TRUE(abertos.IsArray());
  EXPECT_EQ(abertos.Size(), 2u);
}

TEST_F(Jogos, SixClientsOnTheMachineRefuseTheNextAndDropTheQueue) {
  const fs::path exe = game / "system/Game.exe";
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  // Five of this game's clients started by hand, plus c1 below, make six, which is the limit.
  for (int i = 0; i < 5; ++i) by_hand.push_back(start_by_hand(exe, dir / "hand", "mao" + std::to_string(i)));
  // The same file name in another folder is another game.
  fs::create_directories(dir / "outra/system");
  fs::copy_file(exe, dir / "outra/system/Game.exe");
  // This copy runs from another folder, so it is not counted. If it were, c1 itself would already
  // be refused.
  by_hand.push_back(start_by_hand(dir / "outra/system/Game.exe", dir / "outra", "fora"));
  // Waits until all six hand-started processes can be seen, so the launcher's count includes them
  // when c1 opens.
  ASSERT_TRUE(vl::test::wait_until([&] {
    int n = 0;
    for (pid_t p : by_hand)
      if (vl::platform::image_of(static_cast<uint32_t>(p))) ++n;
    return n == 6;
  }));

  plan("c1", "status entrou\nforever\n");
  auto* l = launcher();
  open(l, R"(["c1"])");
  // Waiting for c1's record makes sure c1 really runs before c2 and c3 are asked for.
  record("c1");
  open(l, R"(["c2","c3"])");
  std::string erro = event(l, "jogo-erro");
  // Only c2 gets an error, with the limit as detail. c3 was queued in the same request, and the
  // test expects it dropped from the panel with no error line of its own.
  EXPECT_EQ(erro, R"({"event":"jogo-erro","payload":{"contaId":"c2","apelido":"Dois","code":"limite","detail":"6"}})");
  EXPECT_GE(l->wait_for(R"({"window":"show"})"), 0);
  std::string painel = event(l, "jogos", "\"abertos\":6");
  EXPECT_NE(painel, "");
  l->send("jogos_painel");
  painel = l->answer("jogos_painel");
  EXPECT_EQ(painel.find("\"c2\""), std::string::npos) << painel;
  EXPECT_EQ(painel.find("\"c3\""), std::string::npos) << painel;
  size_t erros = 0;
  for (const auto& line : l->lines) erros += line.find("\"jogo-erro\"") != std::string::npos;
  EXPECT_EQ(erros, 1u);
}

TEST_F(Jogos, WrongPasswordSignalDeathAndACrashFiledOnce) {
  // The expected jogo-fim for c1 carries codigo 3 and a text, not the plan's exit 1, so the code
  // shown comes from the status line the client printed.
  plan("c1", "status-hex 6572726f0d0a330d0a53656e686120696e76e16c6964610d0a\nexit 1\n");
  // c2 crashes only once c1's end was seen: each end files whatever crash the log folder holds then.
  plan("c2", "await " + (dir / "go-c2").string() + "\ncrash access violation\nwait 300\nsignal 9\n");
  auto* l = launcher();
  open(l, R"(["c1","c2"])");
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":2})");
  EXPECT_EQ(
      event(l, "jogo-fim", "\"c1\""),
      R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":3,"texto":"Senha inválida","reabre":false}})");
  // Releases c2's await only now. Crashes are filed when a client ends, so c1's end cannot file
  // the crash c2 is about to write.
  write_file(dir / "go-c2", "");
  EXPECT_EQ(
      event(l, "jogo-fim", "\"c2\""),
      R"({"event":"jogo-fim","payload":{"contaId":"c2","apelido":"Dois","codigo":-1,"texto":"","reabre":false}})");
  l->send("contas_listar");
  std::string contas = l->answer("contas_listar");
  EXPECT_NE(
      contas.find(
          R"("conta":"login1","principal":true,"perfil":"leve","reabrir":false,"marcada":false,"senhaErrada":true)"),
      std::string::npos)
      << contas;
  // After a wrong password the account is refused at once with sem-senha, and no client starts.
  open(l, R"(["c1"])");
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","err":{"code":"sem-senha","detail":"Um"}})");

  auto pastas = vl::listar_pastas_crash(game);
  ASSERT_EQ(pastas.size(), 1u);
  auto meta = vl::ler_meta_crash(game, pastas[0].caminho / "meta.json");
  ASSERT_TRUE(meta);
  // The one crash folder is filed for c2's account, and c1's end added none.
  EXPECT_EQ(meta->fechou, true);
  EXPECT_EQ(meta->conta, "login2");

  // The same crash.txt still lies in the log folder after a restart: it is not filed again.
  l->kill();
  // The old record is removed so that record() and the new plan apply to the next run only. The
  // crash.txt in the log folder is left as it was.
  fs::remove(dir / "rec-c2.json");
  plan("c2", "exit 0\n");
  l = launcher();
  open(l, R"(["c2"])");
  EXPECT_NE(event(l, "jogo-fim", R"("contaId":"c2","apelido":"Dois","codigo":0)"), "");
  // Still one folder: the same crash text found again after a restart is not filed a second time.
  EXPECT_EQ(vl::listar_pastas_crash(game).size(), 1u);
}

TEST_F(Jogos, DropsAreReopenedUntilThreeAttemptsThenGivenUp) {
  // Fifty times as fast: the three drops still fall well inside the window that counts them (12 s real).
  time_scale = "0.02";
  // Signal 11 after a short wait counts as a drop, for c3, the account saved with reopening on.
  plan("c3", "wait 50\nsignal 11\n");
  auto* l = launcher();
  open(l, R"(["c3"])");
  size_t from = 0;
  // Each round waits for a fim with reabre true, then for the reabrir offer that follows that fim
  // line, then answers it as an automatic open, as the page would.
  for (int i = 0; i < 3; ++i) {
    std::string fim = event(l, "jogo-fim", "", from);
    ASSERT_EQ(
        fim, R"({"event":"jogo-fim","payload":{"contaId":"c3","apelido":"Tres","codigo":-1,"texto":"","reabre":true}})")
        << i;
    long at =
        l->wait_for(R"({"event":"reabrir","payload":{"contaId":"c3"}})", static_cast<size_t>(l->wait_for(fim, from)));
    ASSERT_GE(at, 0) << i;
    from = static_cast<size_t>(at) + 1;
    open(l, R"(["c3"])", true);
  }
  // The fourth drop reports reabre false: after three attempts the supervisor gives up.
  EXPECT_EQ(
      event(l, "jogo-fim", "", from),
      R"({"event":"jogo-fim","payload":{"contaId":"c3","apelido":"Tres","codigo":-1,"texto":"","reabre":false}})");
  l->send("jogos_painel");
  std::string painel = l->answer("jogos_painel");
  EXPECT_NE(painel.find(R"("estado":"desistiu")"), std::string::npos) << painel;
  EXPECT_NE(painel.find(R"("reabrirEm":null,"tentativa":3)"), std::string::npos) << painel;
  size_t minimised = 0;
  for (const auto& line : l->lines) minimised += line == R"({"window":"minimize"})";
  // Only the first, non-automatic open minimises the window. The three reopenings leave it as it
  // is.
  EXPECT_EQ(minimised, 1u);

  // The page asks to wait after a failed answer: offered again after the long wait.
  const size_t before = l->lines.size();
  // jogo_aguardar puts a given-up account back on the long wait. Searching from `before` ensures
  // the reabrir found is a new offer, not one of the three above.
  l->send("jogo_aguardar", R"({"id":"c3"})");
  EXPECT_EQ(l->answer("jogo_aguardar"), R"({"cmd":"jogo_aguardar","ok":null})");
  EXPECT_GE(l->wait_for(R"({"event":"reabrir","payload":{"contaId":"c3"}})", before), 0);
}

TEST_F(Jogos, CloseAfterLaunchEndsTheLauncherOnceItsOnlyClientIsIn) {
  plan("c1", "wait 200\nstatus entrou\nforever\n");
  plan("c3", "wait 200\nstatus entrou\nforever\n");
  auto* l = launcher();
  l->send("set_prefs", R"({"v":{"afterLaunch":"close"}})");
  EXPECT_EQ(l->answer("set_prefs"), R"({"cmd":"set_prefs","ok":null})");
  // An account that reopens keeps the launcher up.
  open(l, R"(["c3"])");
  EXPECT_NE(event(l, "jogos", R"("contaId":"c3","conta":"login3","apelido":"Tres","estado":"selecao")"), "");
  for (const auto& line : l->lines) EXPECT_NE(line, R"({"exit":0})");
  l->kill();
  // Only this test's own clients: tests running beside it have stand-ins of the same name.
  const std::string own_exe = (fs::canonical(dir.path()) / "game/system/Game.exe").string();
  // Kills only clients whose image lies under this test's own Game.exe, so the next launcher
  // starts with no client of this game running.
  for (uint32_t pid : vl::platform::list_processes())
    if (auto img = vl::platform::image_of(pid); img && img->starts_with(own_exe))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Removing the list keeps the next launcher from taking anything over, which leaves c1 its only
  // client.
  fs::remove(game / "user/launcher/abertos.json");

  l = launcher();
  open(l, R"(["c1"])");
  EXPECT_GE(l->wait_for(R"({"exit":0})"), 0);
}

TEST_F(Jogos, AlreadyOnlineWaitsAndAnUnansweredReopenGivesUpAndComesBack) {
  // Only the launcher's own waits stand between the steps, and the test answers none of them: they may run five
  // hundred times as fast.
  time_scale = "0.002";
  // Status erro 6 followed by a clean exit is reported as codigo 6 with reabre true, and puts the
  // account in aguardando rather than counting it as a drop.
  plan("c3", "status erro 6\nexit 0\n");
  auto* l = launcher();
  open(l, R"(["c3"])");
  EXPECT_EQ(event(l, "jogo-fim"),
            R"({"event":"jogo-fim","payload":{"contaId":"c3","apelido":"Tres","codigo":6,"texto":"","reabre":true}})");
  long fim = l->wait_for("jogo-fim");
  EXPECT_NE(event(l, "jogos", R"("estado":"aguardando")", static_cast<size_t>(fim)), "");
  long first = l->wait_for(R"({"event":"reabrir")", static_cast<size_t>(fim));
  ASSERT_GE(first, 0);
  EXPECT_NE(event(l, "jogos", R"("estado":"reabrindo")", static_cast<size_t>(first)), "");
  // Nobody answers: back to waiting, then offered again; a code 6 is never an attempt.
  long back = l->wait_for(R"("estado":"aguardando")", static_cast<size_t>(first));
  ASSERT_GE(back, 0);
  EXPECT_NE(l->lines[static_cast<size_t>(back)].find(R"("tentativa":0)"), std::string::npos);
  EXPECT_GE(l->wait_for(R"({"event":"reabrir")", static_cast<size_t>(back)), 0);
}

TEST_F(Jogos, ClientsOutliveAKilledLauncherAndAreTakenOverByTheNext) {
  plan("c1", "status entrou\nforever\n");
  plan("c2", "status entrou\nforever\n");
  auto* a = launcher();
  open(a, R"(["c1","c2"])");
  const uint32_t p1 = record("c1")["pid"].GetUint();
  const uint32_t p2 = record("c2")["pid"].GetUint();
  const fs::path abertos = game / "user/launcher/abertos.json";
  ASSERT_TRUE(vl::test::wait_until([&] {
    auto d = parse(read_file(abertos).value_or("[]"));
    return d.IsArray() && d.Size() == 2;
  }));
  a->kill();
  EXPECT_EQ(::kill(static_cast<pid_t>(p1), 0), 0);
  EXPECT_EQ(::kill(static_cast<pid_t>(p2), 0), 0);

  // A record whose number now names another process, and a client of another folder.
  fs::create_directories(dir / "outra/system");
  fs::copy_file(game / "system/Game.exe", dir / "outra/system/Game.exe");
  by_hand.push_back(start_by_hand(dir / "outra/system/Game.exe", dir / "outra", "fora"));
  ASSERT_TRUE(
      vl::test::wait_until([&] { return vl::platform::image_of(static_cast<uint32_t>(by_hand[0])).has_value(); }));
  auto fora = vl::platform::times_of(static_cast<uint32_t>(by_hand[0]));
  std::string text = *read_file(abertos);
  // Removes the list's closing bracket so that two more records can be appended inside the array.
  text.pop_back();
  // c3 names the test's own process with creation time 1, which cannot match its real start, so
  // the number now belongs to another process. c4 carries the real time of a client started from
  // the other folder. Neither may be taken over.
  text += R"(,{"id":"c3","pid":)" + std::to_string(::getpid()) + R"(,"criado":1,"conta":"x","apelido":"x"})";
  text += R"(,{"id":"c4","pid":)" + std::to_string(by_hand[0]) + R"(,"criado":)" + std::to_string(fora->criado) +
          R"(,"conta":"y","apelido":"y"}])";
  write_file(abertos, text);

  auto* b = launcher();
  std::string painel = event(b, "jogos", R"("contaId":"c2")");
  EXPECT_NE(painel.find(R"("contaId":"c1")"), std::string::npos) << painel;
  EXPECT_EQ(painel.find(R"("c3")"), std::string::npos) << painel;
  EXPECT_EQ(painel.find(R"("c4")"), std::string::npos) << painel;
  // The new launcher takes c1 and c2 over and reports them in selection without starting them
  // again.
  EXPECT_NE(event(b, "jogos", R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"selecao")"), "");

  // Its end is seen though it is not the new launcher's child, and its code is whole: its waiter kept it, so a
  // death by a signal is an unexpected end as for a client of this launcher.
  ::kill(static_cast<pid_t>(p1), SIGKILL);
  EXPECT_EQ(event(b, "jogo-fim"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");
  // After c1's end the list is rewritten with c2 alone.
  auto d = parse(*read_file(abertos));
  ASSERT_TRUE(d.IsArray());
  ASSERT_EQ(d.Size(), 1u);
  EXPECT_EQ(std::string(d[0]["id"].GetString()), "c2");
}

// The parent of a process, from its stat line.
uint32_t parent_of(uint32_t pid) {
  // A stat line reads "pid (name) state ppid …". Searching from the last ')' copes with names that
  // contain one. The +4 steps over ") S " to the parent's number: for "812 (Game.exe) S 805 …" it
  // reads 805. An unreadable file gives 0.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
}

TEST_F(Jogos, AKilledWaiterIsNotTheEndOfItsClient) {
  plan("c1", "status entrou\nawait " + (dir / "go-c1").string() + "\nexit 0\n");
  auto* l = launcher();
  open(l, R"(["c1"])");
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":1})");
  const uint32_t client = record("c1")["pid"].GetUint();
  const fs::path abertos = game / "user/launcher/abertos.json";
  ASSERT_TRUE(
      vl::test::wait_until([&] { return read_file(abertos).value_or("").find("\"c1\"") != std::string::npos; }));
  const uint32_t waiter = parent_of(client);
  ASSERT_NE(waiter, 0u);
  // The client's parent must be the launcher's waiter program before it is killed, so that the
  // test kills the waiter and not something else.
  ASSERT_NE(vl::platform::image_of(waiter).value_or("").find("vl-vigia"), std::string::npos);
  ASSERT_EQ(::kill(static_cast<pid_t>(waiter), SIGKILL), 0);
  // The launcher reaps its waiter once it looked at its end.
  ASSERT_TRUE(vl::test::wait_until([&] { return !fs::exists("/proc/" + std::to_string(waiter)); }));

  // The client runs on, watched: still listed, counted, and Play for its account starts no second one.
  for (const auto& line : l->lines) EXPECT_EQ(line.find("jogo-fim"), std::string::npos) << line;
  EXPECT_NE(read_file(abertos).value_or("").find("\"c1\""), std::string::npos);
  open(l, R"(["c1"])");
  // ok:0 means no client was started, because c1's client is still counted as open.
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":0})");
  l->send("jogos_painel");
  std::string painel = l->answer("jogos_painel");
  EXPECT_NE(painel.find("\"abertos\":1,"), std::string::npos) << painel;
  EXPECT_NE(painel.find(R"("contaId":"c1")"), std::string::npos) << painel;

  // Its end is still seen.
  write_file(dir / "go-c1", "");
  EXPECT_NE(event(l, "jogo-fim", R"("contaId":"c1")"), "");
  // Once c1 ends, its record leaves the list, and the list is written as an empty array.
  EXPECT_TRUE(vl::test::wait_until([&] { return read_file(abertos).value_or("") == "[]"; }));
}

// abertos.json is outside input. A waiter's record with no process number, or naming a process that only looks
// like the launcher's waiter (another file of its name, with a file of the player where a waiter names its code
// file), takes nothing over, and no path another process shows is opened or deleted.
TEST_F(Jogos, AWaiterRecordOfNoWaiterOfOursTakesNothingOverNorTouchesItsPaths) {
  fs::create_directories(dir / "outro");
  copy_program(tool_path("vl-fake-game"), dir / "outro/vl-vigia");
  write_file(dir / "do-jogador.txt", "7");
  plan("sosia", "forever\n");
  const pid_t sosia =
      start_process({(dir / "outro/vl-vigia").string(), (dir / "do-jogador.txt").string(), "/bin/true"}, dir / "outro",
                    {{"ZEP_JOGO", "sosia"}, {"VL_FAKE_GAME_PLAN", (dir / "plan-{}.txt").string()}});
  ASSERT_GT(sosia, 0);
  by_hand.push_back(sosia);
  std::optional<vl::platform::ProcessTimes> t;
  ASSERT_TRUE(vl::test::wait_until([&] {
    t = vl::platform::times_of(static_cast<uint32_t>(sosia));
    return t && vl::platform::image_of(static_cast<uint32_t>(sosia)).value_or("").ends_with("/vl-vigia");
  }));
  // c1's record has no process number. c2's names the look-alike with its true creation time, so
  // only the program it runs tells the two apart.
  write_file(game / "user/launcher/abertos.json",
             R"([{"id":"c1","pid":0,"criado":1,"conta":"login1","apelido":"Um","vigia":true},)"
             R"({"id":"c2","pid":)" +
                 std::to_string(sosia) + R"(,"criado":)" + std::to_string(t->criado) +
                 R"(,"conta":"login2","apelido":"Dois","vigia":true}])");
  plan("c1", "exit 0\n");
  auto* l = launcher();
  std::string painel = event(l, "jogos");
  EXPECT_EQ(painel.find(R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"abrindo")"), std::string::npos)
      << painel;
  EXPECT_EQ(painel.find(R"("contaId":"c2","conta":"login2","apelido":"Dois","estado":"abrindo")"), std::string::npos)
      << painel;

  // Its end is no client's: the file it names is left alone, and Play starts the account.
  ::kill(sosia, SIGKILL);
  open(l, R"(["c1"])");
  // ok:1: c1 was never taken over, so Play starts a new client for it.
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":1})");
  EXPECT_NE(event(l, "jogo-fim", R"("contaId":"c1")"), "");
  EXPECT_EQ(read_file(dir / "do-jogador.txt").value_or(""), "7");
}

TEST_F(Jogos, LocalTestModePassesTheLogInAsAnArgumentAndCollectsNoCrash) {
  write_file(dir / "local.json",
             R"({"pastaJogo":)" + vl::json::quote(game.string()) + R"(,"servidor":"srv","porta":9})");
  // A crash text left in the log folder: in local test mode it must not be filed when the client
  // ends.
  write_file(game / "log/crash.txt", "old crash");
  // A ZEP_LOGIN set in the launcher's own environment must not reach the client in local mode.
  extra_env["ZEP_LOGIN"] = "from-outside";
  plan("c2", "exit 0\n");
  auto* l = launcher({"--local", (dir / "local.json").string()});
  open(l, R"(["c2"])");
  auto r = record("c2");
  ASSERT_TRUE(r.IsObject());
  EXPECT_FALSE(r["env"].HasMember("ZEP_LOGIN"));
  ASSERT_EQ(r["args"].Size(), 3u);
  // In local mode the log-in is the third argument. It carries the profile's server and port, the
  // account name and the password's hash.
  EXPECT_EQ(std::string(r["args"][2].GetString()), "tom:srv,9,login2," + *vl::hash_senha("pw2"));
  EXPECT_NE(event(l, "jogo-fim", R"("codigo":0)"), "");
  EXPECT_TRUE(vl::listar_pastas_crash(game).empty());
}

}  // namespace
