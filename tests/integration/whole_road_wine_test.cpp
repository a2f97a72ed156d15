// The Windows game client's whole road on Linux: the Windows build of the stand-in client is published as the
// game's executable, installed by an update, and started through Wine for saved accounts by the launcher's
// supervisor on its own thread (vl-invoke), on a desktop of the test's own. What the Windows client received
// (arguments, working folder, environment) is checked from inside it; clients are counted with ones started
// by hand through Wine, arranged, closed, reopened after a crash, and taken over with their whole exit codes
// by a launcher started after the first was killed.
//
// Every test of a run shares one Wine prefix, made once by the run's wine_prefix fixture.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
#include "platform/wine.hpp"
#include "support/launcher_process.hpp"
#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/publish.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_session.hpp"
#include "support/x_desktop.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vl::test;
using namespace std::chrono_literals;

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

// A Linux path as the Windows client sees it on Wine's drive for "/".
std::string windows_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Each test's clients start a Wine session of their own on its own display: a session first started without a
// display gives every later window in it Wine's display-less driver, and the window would never be shown.
// Tests of Windows clients take turns (RESOURCE_LOCK).

class WineRoad : public ::testing::Test, protected ServedRelease {
 protected:
  void SetUp() override {
    prefix = VL_TEST_WINEPREFIX;
    if (!vl::platform::find_wine() || !fs::exists(fs::path(prefix) / ".velmora-pronto") ||
        !fs::exists(tool_path("vl-fake-game.exe")) || !fs::exists(tool_path("vl-wine-starter.exe")))
      GTEST_SKIP() << "no Wine, no test prefix or no Windows programs built (scripts/install-deps.sh)";
    ASSERT_EQ(x.problem(), "");
    wait_for_no_wine_session(prefix);

    game = fs::canonical(dir.path()) / folder_name();
    fs::create_directories(game);
    ASSERT_TRUE(make_release_key(dir.path()));
    config = dir / "config.json";
    ASSERT_TRUE(write_launcher_config(config, key->public_key));

    fs::create_directories(dir / "src/system");
    fs::copy_file(tool_path("vl-fake-game.exe"), dir / "src/system/Game.exe");
    write_file(dir / "src/data/a.dat", "dados");
    auto started = publish_and_serve({});
    ASSERT_TRUE(started) << started.error();

    auto* l = launcher();
    l->send("check", R"({"full":false})");
    ASSERT_NE(l->answer("check"), "");
    l->send("update");
    std::string u = l->answer("update");
    ASSERT_NE(u.find("\"state\":\"ready\""), std::string::npos) << u;
    save("Um", "login1", "pw1", false);
    save("Dois", "login2", "pw2", true);
    save("Três", "login3", "pw3", true);
    for (int i = 0; i < 3; ++i) {
      std::string a = l->answer("conta_salvar");
      ASSERT_NE(a.find("\"ok\""), std::string::npos) << a;
    }
    launchers.clear();
  }

  void TearDown() override {
    if (HasFailure())
      for (const auto& l : launchers) {
        std::string seen;
        for (size_t i = l->lines.size() > 40 ? l->lines.size() - 40 : 0; i < l->lines.size(); ++i)
          seen += l->lines[i] + "\n";
        ADD_FAILURE() << "the launcher's last lines:\n" << seen;
      }
    launchers.clear();
    if (game.empty()) return;
    // No client of this test outlives it; the prefix's own programs end with its session.
    for (uint32_t pid :
         vl::platform::processes_running("/proc", vl::platform::program_target(game / "system/Game.exe")))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (pid_t p : by_hand) ::waitpid(p, nullptr, 0);
    end_wine_session(prefix);
  }

  void save(const std::string& apelido, const std::string& login, const std::string& senha, bool reabrir) {
    launchers.back()->send("conta_salvar", R"({"v":{"id":null,"apelido":")" + apelido + R"(","conta":")" + login +
                                               R"(","senha":")" + senha + R"(","perfil":"normal","reabrir":)" +
                                               (reabrir ? "true" : "false") + R"(,"principal":false}})");
  }

  // The game folder's name; a test may choose another.
  virtual std::string folder_name() const { return "game"; }

  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e = {{"VL_PATCH_URL", server->url()},
                                            {"VL_GAME_DIR", game.string()},
                                            {"VL_NO_SELF_UPDATE", "1"},
                                            {"HOME", (dir / "home").string()},
                                            {"XDG_DATA_HOME", (dir / "share").string()},
                                            {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                            // No session bus: with a display and none named, the
                                            // launcher's key store would start one and wait seconds for it.
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "run/no-bus").string()},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"WINEPREFIX", prefix},
                                            {"WINEDEBUG", "-all"},
                                            {"VL_FAKE_GAME_PLAN", (dir / "plan-{}.txt").string()},
                                            {"VL_FAKE_GAME_RECORD", (dir / "rec-{}.json").string()}};
    if (no_display) e["DISPLAY"] = "";
    for (const auto& [k, v] : more_env) e[k] = v;
    return e;
  }

  LauncherProcess* launcher() {
    fs::create_directories(dir / "run");
    launchers.push_back(std::make_unique<LauncherProcess>(
        std::vector<std::string>{"--config", config.string(), "--time-scale", "0.05"}, env()));
    return launchers.back().get();
  }

  // Waits for a condition with a generous limit, reading the live launcher's output meanwhile: with the test's
  // short times it sends the panel ten times a second, and a full pipe would stop its supervisor. Each look
  // takes what the launcher has written by then (or its next line, a second at most), not a second's worth.
  template <class F>
  bool eventually(F&& f, std::chrono::seconds limit = 120s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!f()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!launchers.empty()) launchers.back()->wait_for("", launchers.back()->lines.size(), 1s);
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  void plan(const std::string& id, const std::string& text) { write_file(dir / ("plan-" + id + ".txt"), text); }

  rapidjson::Document record(const std::string& id) {
    fs::path p = dir / ("rec-" + id + ".json");
    EXPECT_TRUE(eventually([&] { return fs::exists(p); })) << id;
    return parse(read_file(p).value_or("{}"));
  }

  void open(LauncherProcess* l, const std::string& ids, bool automatic = false) {
    l->send("jogos_abrir", R"({"ids":)" + ids + R"(,"lang":"pt-BR","auto":)" + (automatic ? "true" : "false") + "}");
  }

  std::string event(LauncherProcess* l, const std::string& name, const std::string& holding = "", size_t from = 0,
                    std::chrono::seconds limit = 90s) {
    for (;;) {
      long i = l->wait_for("{\"event\":\"" + name + "\"", from, limit);
      if (i < 0) return "";
      if (l->lines[i].find(holding) != std::string::npos) return l->lines[i];
      from = static_cast<size_t>(i) + 1;
    }
  }

  // A client started by hand through Wine in the game folder, as a player would.
  pid_t start_by_hand(const std::string& id) {
    auto vars = env();
    vars["ZEP_JOGO"] = id;
    const pid_t pid = start_process({"wine", (game / "system/Game.exe").string()}, game, vars);
    if (pid > 0) by_hand.push_back(pid);
    return pid;
  }

  XDesktop x;
  TempDir dir;
  std::string prefix;
  fs::path game, config;
  std::vector<std::unique_ptr<LauncherProcess>> launchers;
  std::vector<pid_t> by_hand;
  bool no_display = false;
  std::map<std::string, std::string> more_env;
};

TEST_F(WineRoad, TwoAccountsPlayAreCountedWithClientsStartedByHandArrangedAndClosed) {
  plan("c1", "window 400 300 Um\nstatus entrou\nwait 200\nstatus jogo Heroi 12 Vale\nforever\n");
  plan("c2", "window 360 240 Dois\nclose ignore\nstatus entrou\nforever\n");
  auto* l = launcher();
  open(l, R"(["c1","c2"])");
  EXPECT_EQ(l->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":2})");

  // What the Windows client received, as it sees it.
  auto r1 = record("c1");
  auto r2 = record("c2");
  ASSERT_TRUE(r1.IsObject() && r2.IsObject() && r1.HasMember("args") && r2.HasMember("args"));
  ASSERT_EQ(r1["args"].Size(), 2u);
  EXPECT_EQ(std::string(r1["args"][1].GetString()), "VLM7Q2K9XA");
  EXPECT_EQ(std::string(r1["cwd"].GetString()), windows_path(game));
  EXPECT_EQ(std::string(r1["env"]["ZEP_LOGIN"].GetString()), "login1\t" + *vl::hash_senha("pw1"));
  EXPECT_EQ(std::string(r1["env"]["ZEP_JOGO"].GetString()), "c1");
  EXPECT_EQ(std::string(r2["env"]["ZEP_LOGIN"].GetString()), "login2\t" + *vl::hash_senha("pw2"));
  EXPECT_EQ(std::string(r1["env"]["ZEP_ATALHO"].GetString()), "1");
  EXPECT_FALSE(r1["env"].HasMember("ZEP_PERFIL"));
  const pid_t p1 = static_cast<pid_t>(r1["pid"].GetUint64()), p2 = static_cast<pid_t>(r2["pid"].GetUint64());

  // The status files the Windows clients wrote drive the panel.
  EXPECT_NE(event(l, "jogos", R"("apelido":"Um","estado":"jogo","personagem":"Heroi","nivel":12,"mapa":"Vale")"), "");
  EXPECT_NE(event(l, "jogos", R"("contaId":"c2","conta":"login2","apelido":"Dois","estado":"selecao")"), "");
  EXPECT_NE(event(l, "jogos", R"("abertos":2,"limite":6,)"), "");
  EXPECT_TRUE(eventually([&] {
    auto d = parse(read_file(game / "user/launcher/abertos.json").value_or("[]"));
    return d.IsArray() && d.Size() == 2;
  }));

  // Four more started by hand through Wine make six on the machine: the next Play is refused.
  for (int i = 0; i < 4; ++i) {
    plan("mao" + std::to_string(i), "forever\n");
    ASSERT_GT(start_by_hand("mao" + std::to_string(i)), 0);
  }
  for (int i = 0; i < 4; ++i) record("mao" + std::to_string(i));
  const size_t before = l->lines.size();
  EXPECT_NE(event(l, "jogos", R"("abertos":6,"limite":6,)", before), "");
  open(l, R"(["c3"])");
  EXPECT_EQ(event(l, "jogo-erro", "", before),
            R"({"event":"jogo-erro","payload":{"contaId":"c3","apelido":"Três","code":"limite","detail":"6"}})");
  for (pid_t p : by_hand) ::kill(p, SIGKILL);
  for (pid_t p : by_hand) ::waitpid(p, nullptr, 0);
  by_hand.clear();

  // Arranged as a cascade on the primary monitor, in the accounts' order, by the windows Wine made.
  Window w1 = 0, w2 = 0;
  ASSERT_TRUE(
      eventually([&] { return (w1 = x.window_of(p1)) && (w2 = x.window_of(p2)) && x.extents(w1) && x.extents(w2); }));
  l->send("jogos_organizar", R"({"layout":"cascata","monitor":0})");
  EXPECT_EQ(l->answer("jogos_organizar"), R"({"cmd":"jogos_organizar","ok":2})");
  const int T = XDesktop::kPanel;
  EXPECT_TRUE(eventually(
      [&] {
        auto f = x.visible_frame(w1);
        return f && f->x == 0 && f->y == T;
      },
      30s))
      << to_string(x.visible_frame(w1).value_or(XBox{}));
  EXPECT_TRUE(eventually(
      [&] {
        auto f = x.visible_frame(w2);
        return f && f->x == 34 && f->y == T + 34;
      },
      30s))
      << to_string(x.visible_frame(w2).value_or(XBox{}));

  // Closing all: the close request reaches each Windows client; one honours it, one ignores it and runs on.
  const size_t closing = l->lines.size();
  l->send("jogos_fechar_todos");
  EXPECT_EQ(l->answer("jogos_fechar_todos"), R"({"cmd":"jogos_fechar_todos","ok":null})");
  EXPECT_EQ(event(l, "jogo-fim", "\"c1\"", closing),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":0,"texto":"","reabre":false}})");
  EXPECT_EQ(::kill(p2, 0), 0) << "the client that ignores a close request was ended";
  l->send("jogos_painel");
  std::string painel = l->answer("jogos_painel");
  EXPECT_NE(painel.find(R"("contaId":"c2","conta":"login2","apelido":"Dois","estado":"selecao")"), std::string::npos)
      << painel;
  // Its end, whatever its code, is not reopened though its account reopens: the player closed it.
  ::kill(p2, SIGKILL);
  std::string fim = event(l, "jogo-fim", "\"c2\"", closing);
  EXPECT_NE(fim.find(R"("reabre":false)"), std::string::npos) << fim;
}

TEST_F(WineRoad, WholeExitCodesAndACrashReopenedAfterTheLauncherWasKilled) {
  // No window here: without a display Wine ends a crashed client at once (see the disabled test below).
  no_display = true;
  const std::string go = (dir / "go-{}").string();
  plan("c1", "status entrou\nawait " + go + "\nexit 0x105\n");
  plan("c2", "status entrou\nawait " + go + "\nexit 2\n");
  plan("c3", "status entrou\nawait " + go + "\nfault\n");
  auto* a = launcher();
  open(a, R"(["c1","c2","c3"])");
  EXPECT_EQ(a->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":3})");
  for (const char* id : {"c1", "c2", "c3"}) record(id);
  const fs::path abertos = game / "user/launcher/abertos.json";
  ASSERT_TRUE(eventually([&] {
    auto d = parse(read_file(abertos).value_or("[]"));
    return d.IsArray() && d.Size() == 3;
  }));
  a->kill();

  // The next launcher takes the three clients over; they end only now, each with its whole code.
  auto* b = launcher();
  EXPECT_NE(event(b, "jogos", R"("contaId":"c3","conta":"login3","apelido":"Três","estado":"selecao")"), "");
  plan("c3", "status entrou\nforever\n");  // the reopened client stays
  for (const char* id : {"c1", "c2", "c3"}) write_file(dir / (std::string("go-") + id), "");

  // 0x105 is no code of the game's (Wine alone would hand over 5, "account blocked").
  EXPECT_EQ(event(b, "jogo-fim", "\"c1\""),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");
  EXPECT_EQ(event(b, "jogo-fim", "\"c2\""),
            R"({"event":"jogo-fim","payload":{"contaId":"c2","apelido":"Dois","codigo":2,"texto":"","reabre":true}})");
  // An access violation (0xC0000005, which Wine alone cuts to 5) is a crash: reopened.
  const std::string crash = event(b, "jogo-fim", "\"c3\"");
  EXPECT_EQ(crash,
            R"({"event":"jogo-fim","payload":{"contaId":"c3","apelido":"Três","codigo":-1,"texto":"","reabre":true}})");
  long at = b->wait_for(R"({"event":"reabrir","payload":{"contaId":"c3"}})",
                        static_cast<size_t>(std::max(0L, b->wait_for(crash))));
  ASSERT_GE(at, 0);
  fs::remove(dir / "rec-c3.json");
  open(b, R"(["c3"])", true);
  record("c3");
  EXPECT_NE(event(b, "jogos", R"("contaId":"c3","conta":"login3","apelido":"Três","estado":"selecao")",
                  static_cast<size_t>(at)),
            "");
}

// With a display, a crash must not stop in Wine's "Exception raised" box: the client ends and is reopened.
TEST_F(WineRoad, ACrashWithADisplayEndsAndIsReopened) {
  plan("c3", "window 300 200 Tres\nstatus entrou\nwait 300\nfault\n");
  auto* l = launcher();
  open(l, R"(["c3"])");
  EXPECT_EQ(event(l, "jogo-fim", "\"c3\""),
            R"({"event":"jogo-fim","payload":{"contaId":"c3","apelido":"Três","codigo":-1,"texto":"","reabre":true}})");
}

// A game folder with a space and an accented letter, for a player whose locale is not UTF-8 (Wine turns the
// folder's name by the locale's character set).
class WineRoadAccented : public WineRoad {
 public:
  WineRoadAccented() { more_env = {{"LANG", "C"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}}; }
  std::string folder_name() const override { return "Jogos Ção"; }
};

TEST_F(WineRoadAccented, AClientInAFolderWithASpaceAndAnAccentIsTracked) {
  plan("c1", "window 300 200 Um\nstatus entrou\nforever\n");
  auto* l = launcher();
  open(l, R"(["c1"])");
  auto r = record("c1");
  ASSERT_TRUE(r.IsObject() && r.HasMember("cwd"));
  EXPECT_EQ(std::string(r["cwd"].GetString()), windows_path(game));
  EXPECT_TRUE(eventually([&] {
    auto d = parse(read_file(game / "user/launcher/abertos.json").value_or("[]"));
    return d.IsArray() && d.Size() == 1;
  }));
  const pid_t p = static_cast<pid_t>(r["pid"].GetUint64());
  EXPECT_TRUE(eventually([&] { return x.window_of(p) != 0; }));
  l->send("jogos_organizar", R"({"layout":"grade","monitor":0})");
  EXPECT_EQ(l->answer("jogos_organizar"), R"({"cmd":"jogos_organizar","ok":1})");
}

}  // namespace
