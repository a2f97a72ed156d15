// The game's Windows client on Linux: the Windows stand-in (vl-fake-game.exe) as the game's executable, started
// by the launcher (vl-invoke) through Wine in the test run's prefix, counted with clients started by hand
// through Wine, watched, reopened after a crash, and taken over by a second launcher with its exit codes
// whole (Wine alone would hand over their low 8 bits).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "platform/process.hpp"
#include "platform/wine.hpp"
#include "support/launcher_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_session.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vl::test;
using namespace std::chrono_literals;

// Wine starts its programs slowly: every wait here has a longer limit.
bool eventually(const std::function<bool()>& f) { return vl::test::wait_until(f, 180s); }

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

class JogosWine : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = VL_TEST_WINEPREFIX;
    if (!vl::platform::find_wine() || !fs::exists(prefix / ".velmora-pronto") ||
        !fs::exists(tool_path("vl-fake-game.exe")) || !fs::exists(tool_path("vl-wine-starter.exe")))
      GTEST_SKIP() << "no Wine, no test prefix or no Windows programs built";
    wait_for_no_wine_session(prefix);
    // A folder name with a space and letters beyond ASCII: the Windows command line quotes it, and it maps back.
    game = fs::canonical(dir.path()) / "jogo ção";
    fs::create_directories(game / "system");
    fs::copy_file(tool_path("vl-fake-game.exe"), game / "system/Game.exe");
    auto* l = launcher();
    save(l, "Um", "login1", false);
    save(l, "Dois", "login2", true);
    for (int i = 0; i < 2; ++i) ASSERT_NE(l->answer("conta_salvar").find("\"ok\""), std::string::npos);
    launchers.clear();
  }

  void TearDown() override {
    launchers.clear();
    if (game.empty()) return;
    // No client of this test outlives it, nor its session (tests of Windows clients take turns).
    for (uint32_t pid :
         vl::platform::processes_running("/proc", vl::platform::program_target(game / "system/Game.exe")))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (pid_t p : by_hand) ::waitpid(p, nullptr, 0);
    end_wine_session(prefix);
  }

  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e = {{"VL_GAME_DIR", game.string()},
                                            {"VL_NO_SELF_UPDATE", "1"},
                                            {"HOME", (dir / "home").string()},
                                            {"XDG_DATA_HOME", (dir / "share").string()},
                                            {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                            {"DBUS_SESSION_BUS_ADDRESS", ""},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"WINEPREFIX", prefix.string()},
                                            {"WINEDEBUG", "-all"},
                                            {"VL_FAKE_GAME_PLAN", (dir / "plan-{}.txt").string()},
                                            {"VL_FAKE_GAME_RECORD", (dir / "rec-{}.json").string()}};
    for (const auto& [k, v] : extra_env) e[k] = v;
    return e;
  }

  LauncherProcess* launcher() {
    fs::create_directories(dir / "run");
    launchers.push_back(
        std::make_unique<LauncherProcess>(std::vector<std::string>{"--time-scale", std::to_string(scale)}, env()));
    return launchers.back().get();
  }

  void save(LauncherProcess* l, const std::string& apelido, const std::string& login, bool reabrir) {
    l->send("conta_salvar", R"({"v":{"id":null,"apelido":")" + apelido + R"(","conta":")" + login +
                                R"(","senha":"pw","perfil":"normal","reabrir":)" + (reabrir ? "true" : "false") +
                                R"(,"principal":false}})");
  }

  rapidjson::Document record(const std::string& id) {
    fs::path p = dir / ("rec-" + id + ".json");
    EXPECT_TRUE(eventually([&] { return fs::exists(p); })) << id;
    return parse(read_file(p).value_or("{}"));
  }

  std::string event(LauncherProcess* l, const std::string& name, const std::string& holding, size_t from = 0) {
    for (;;) {
      long i = l->wait_for("{\"event\":\"" + name + "\"", from, 180s);
      if (i < 0) return "";
      if (l->lines[i].find(holding) != std::string::npos) return l->lines[i];
      from = static_cast<size_t>(i) + 1;
    }
  }

  // A client started by hand through Wine from the game folder, as a player would.
  void start_by_hand(const std::string& id, const std::string& program = "system/Game.exe") {
    const pid_t pid = start_process({"wine", program}, game,
                                    {{"WINEPREFIX", prefix.string()},
                                     {"WINEDEBUG", "-all"},
                                     {"DISPLAY", ""},
                                     {"ZEP_JOGO", id},
                                     {"VL_FAKE_GAME_PLAN", (dir / "plan-{}.txt").string()},
                                     {"VL_FAKE_GAME_RECORD", (dir / "rec-{}.json").string()}});
    EXPECT_GT(pid, 0);
    by_hand.push_back(pid);
  }

  TempDir dir;
  fs::path game, prefix;
  std::vector<std::unique_ptr<LauncherProcess>> launchers;
  std::vector<pid_t> by_hand;
  std::map<std::string, std::string> extra_env;
  // The launcher's clock: faster than the real one, except where Wine's own pace counts.
  double scale = 0.05;
};

// The parent of a process, from its stat line.
uint32_t parent_of(uint32_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
}

TEST_F(JogosWine, StartedCountedTakenOverAndEndedWithWholeCodes) {
  // 0x103 would read as 3 (wrong password) and 0xC0000005 as 5 (blocked) with Wine's 8 bits.
  write_file(dir / "plan-c1.txt", "status entrou\nawait " + (dir / "go-c1").string() + "\nexit 0x103\n");
  write_file(dir / "plan-c2.txt", "status entrou\nawait " + (dir / "go-c2").string() + "\nfault\n");
  write_file(dir / "plan-mao.txt", "forever\n");
  auto* a = launcher();
  a->send("jogos_abrir", R"({"ids":["c1","c2"],"lang":"pt-BR","auto":false})");

  auto r1 = record("c1");
  ASSERT_TRUE(r1.IsObject());
  const auto& args = r1["args"];
  ASSERT_GE(args.Size(), 1u);
  EXPECT_EQ(std::string(args[args.Size() - 1].GetString()), "VLM7Q2K9XA");
  EXPECT_EQ(std::string(r1["cwd"].GetString()).substr(0, 3), "Z:\\");
  const std::string cmdline = r1["cmdline"].GetString();
  EXPECT_NE(cmdline.find("jogo ção\\system\\Game.exe"), std::string::npos) << cmdline;
  EXPECT_NE(std::string(r1["cwd"].GetString()).find("jogo ção"), std::string::npos);
  std::map<std::string, std::string> zep;
  for (const auto& kv : r1["env"].GetObject()) zep[kv.name.GetString()] = kv.value.GetString();
  EXPECT_EQ(zep["ZEP_JOGO"], "c1");
  EXPECT_EQ(zep["ZEP_LOGIN"].substr(0, 7), "login1\t");
  EXPECT_EQ(zep["ZEP_LOGIN"].size(), 7u + 64u);
  record("c2");

  // Both clients are the game's: in the panel's count and listed by their Linux process ids.
  EXPECT_NE(event(a, "jogos", R"("abertos":2,)"), "");
  const fs::path abertos = game / "user/launcher/abertos.json";
  ASSERT_TRUE(eventually([&] {
    auto d = parse(read_file(abertos).value_or("[]"));
    return d.IsArray() && d.Size() == 2;
  }));
  EXPECT_EQ(::kill(static_cast<pid_t>(r1["pid"].GetUint64()), 0), 0);

  // One started by hand through Wine counts as well.
  start_by_hand("mao");
  EXPECT_NE(event(a, "jogos", R"("abertos":3,)"), "");

  // A killed launcher; the next takes both over and still reads their whole codes.
  a->kill();
  auto* b = launcher();
  EXPECT_NE(event(b, "jogos", R"("contaId":"c2","conta":"login2","apelido":"Dois","estado":"selecao")"), "");
  write_file(dir / "go-c1", "");
  EXPECT_EQ(event(b, "jogo-fim", R"("c1")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");
  write_file(dir / "go-c2", "");
  EXPECT_EQ(event(b, "jogo-fim", R"("c2")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c2","apelido":"Dois","codigo":-1,"texto":"","reabre":true}})");
  EXPECT_NE(event(b, "reabrir", R"("c2")"), "");
}

}  // namespace

namespace {

TEST_F(JogosWine, LocalTestModeHandsTheWindowsClientItsLogInAsAnArgument) {
  write_file(dir / "local.json", "{\"pastaJogo\":\"" + game.string() + "\",\"servidor\":\"srv\",\"porta\":9}");
  write_file(dir / "plan-c1.txt", "exit 0\n");
  fs::create_directories(dir / "run");
  launchers.push_back(std::make_unique<LauncherProcess>(
      std::vector<std::string>{"--time-scale", "0.05", "--local", (dir / "local.json").string()}, env()));
  auto* l = launchers.back().get();
  l->send("jogos_abrir", R"({"ids":["c1"],"lang":"pt-BR","auto":false})");
  auto r = record("c1");
  ASSERT_TRUE(r.IsObject());
  EXPECT_FALSE(r["env"].HasMember("ZEP_LOGIN"));
  const auto& args = r["args"];
  ASSERT_GE(args.Size(), 2u);
  const std::string tom = args[args.Size() - 1].GetString();
  EXPECT_EQ(tom.substr(0, 17), "tom:srv,9,login1,");
  EXPECT_EQ(tom.size(), 17u + 64u);
  EXPECT_NE(event(l, "jogo-fim", R"("codigo":0)"), "");
}

}  // namespace

namespace {

// Wine answers 0 for a Windows client killed by a signal; its waiter, the client's parent, sees the signal.
// The starter is a helper too: killed, it is not the client's end.
TEST_F(JogosWine, AClientKilledByASignalIsNeverANormalEndAndAKilledStarterIsNotItsEnd) {
  write_file(dir / "plan-c1.txt", "status entrou\nforever\n");
  write_file(dir / "plan-c2.txt", "status entrou\nforever\n");
  auto* a = launcher();
  a->send("jogos_abrir", R"({"ids":["c1","c2"],"lang":"pt-BR","auto":false})");
  const auto c1 = static_cast<uint32_t>(record("c1")["pid"].GetUint64());
  const auto c2 = static_cast<uint32_t>(record("c2")["pid"].GetUint64());
  EXPECT_NE(event(a, "jogos", R"("abertos":2,)"), "");

  ASSERT_EQ(::kill(static_cast<pid_t>(c1), SIGKILL), 0);
  EXPECT_EQ(event(a, "jogo-fim", R"("c1")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");

  const uint32_t waiter = parent_of(c2);
  ASSERT_NE(vl::platform::image_of(waiter).value_or("").find("vl-vigia"), std::string::npos);
  std::optional<uint32_t> starter;
  for (uint32_t c : vl::platform::children_of(waiter))
    if (read_file("/proc/" + std::to_string(c) + "/comm").value_or("").starts_with("vl-wine-starter")) starter = c;
  ASSERT_TRUE(starter);
  ASSERT_EQ(::kill(static_cast<pid_t>(*starter), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(*starter)); }));
  EXPECT_EQ(::kill(static_cast<pid_t>(waiter), 0), 0) << "the waiter waits for the client";
  for (const auto& line : a->lines)
    EXPECT_EQ(line.find(R"("contaId":"c2","apelido":"Dois","codigo")"), std::string::npos);
  ASSERT_EQ(::kill(static_cast<pid_t>(c2), SIGKILL), 0);
  EXPECT_EQ(event(a, "jogo-fim", R"("c2")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c2","apelido":"Dois","codigo":-1,"texto":"","reabre":true}})");
}

// Wine finds a Windows name in any letter case: a client started by hand under another spelling of the game's
// program runs it, and counts towards the limit as one.
TEST_F(JogosWine, AClientStartedUnderAnotherSpellingCounts) {
  write_file(dir / "plan-mao.txt", "forever\n");
  start_by_hand("mao", "system/GAME.EXE");
  const auto pid = static_cast<uint32_t>(record("mao")["pid"].GetUint64());
  EXPECT_EQ(vl::platform::processes_running("/proc", vl::platform::program_target(game / "system/Game.exe")),
            std::vector<uint32_t>{pid});
  // Ended here as well: one not counted would outlive the test and keep its session up.
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A WINEPREFIX Wine cannot run in is a launch error naming it, not a client that crashed at once.
TEST_F(JogosWine, ABadWinePrefixIsALaunchErrorThatNamesIt) {
  write_file(dir / "arquivo", "x");
  for (const fs::path& bad : {dir / "arquivo", dir / "sumiu"}) {
    SCOPED_TRACE(bad.string());
    extra_env["WINEPREFIX"] = bad.string();
    auto* l = launcher();
    l->send("jogos_abrir", R"({"ids":["c1"],"lang":"pt-BR","auto":false})");
    const std::string erro = event(l, "jogo-erro", R"("c1")");
    EXPECT_NE(erro.find(R"("code":"launch")"), std::string::npos) << erro;
    EXPECT_NE(erro.find(bad.string()), std::string::npos) << erro;
    EXPECT_FALSE(fs::exists(dir / "sumiu"));
    launchers.clear();
  }
}

}  // namespace

namespace {

// A client's first second: from Play until its own process is known, its waiter stands for it.
class JogosWinePrimeiroSegundo : public JogosWine {
 protected:
  fs::path abertos() { return game / "user/launcher/abertos.json"; }

  // The first list of abertos.json that names a client, read while the client starts.
  rapidjson::Document first_listed() {
    rapidjson::Document d;
    EXPECT_TRUE(eventually([&] {
      d = parse(read_file(abertos()).value_or("[]"));
      return d.IsArray() && d.Size() > 0;
    }));
    return d;
  }

  // The waiter listed at once for c1, before its client is known.
  uint32_t listed_waiter() {
    auto d = first_listed();
    if (!d.IsArray() || d.Size() != 1) return 0;
    const auto& a = d[0];
    EXPECT_TRUE(a.HasMember("vigia") && a["vigia"].IsTrue()) << read_file(abertos()).value_or("");
    if (!a.HasMember("vigia")) return 0;
    const auto waiter = static_cast<uint32_t>(a["pid"].GetUint64());
    EXPECT_NE(vl::platform::image_of(waiter).value_or("").find("vl-vigia"), std::string::npos);
    return waiter;
  }

  size_t clients() {
    return vl::platform::processes_running("/proc", vl::platform::program_target(game / "system/Game.exe")).size();
  }

  void kill_and_reap_by_nobody(uint32_t pid) {
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // Dead: gone, or a zombie its parent has not reaped.
    ASSERT_TRUE(eventually([&] {
      auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      if (!stat) return true;
      auto close = stat->rfind(')');
      return close != std::string::npos && stat->substr(close + 2, 1) == "Z";
    }));
  }

  static constexpr const char* c1 = R"({"ids":["c1"],"lang":"pt-BR","auto":false})";
};

// A launcher and its waiter killed together before the client was known: the next launcher finds the client
// through the listed waiter, watches it to its end, and a second Play does not start it twice.
TEST_F(JogosWinePrimeiroSegundo, ALauncherAndWaiterKilledInTheFirstSecondLoseNothing) {
  scale = 1;
  write_file(dir / "plan-c1.txt", "status entrou\nawait " + (dir / "go").string() + "\nexit 0\n");
  auto* a = launcher();
  a->send("jogos_abrir", c1);
  const uint32_t waiter = listed_waiter();
  ASSERT_NE(waiter, 0u);
  a->kill();
  ASSERT_EQ(::kill(static_cast<pid_t>(waiter), SIGKILL), 0);

  auto* b = launcher();
  EXPECT_NE(event(b, "jogos", R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"selecao")"), "");
  b->send("jogos_abrir", c1);
  EXPECT_EQ(b->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":0})");
  EXPECT_EQ(clients(), 1u);
  ASSERT_TRUE(eventually([&] {
    auto d = parse(read_file(abertos()).value_or("[]"));
    return d.IsArray() && d.Size() == 1 && !d[0].HasMember("vigia") &&
           d[0]["pid"].GetUint64() == record("c1")["pid"].GetUint64();
  })) << read_file(abertos()).value_or("");
  write_file(dir / "go", "");
  EXPECT_EQ(event(b, "jogo-fim", R"("c1")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":0,"texto":"","reabre":false}})");
}

// A waiter killed before it knew its client is not the client's end: the client is found and watched, a
// second Play does not start it twice, and its crash still reads whole from what its starter wrote.
TEST_F(JogosWinePrimeiroSegundo, AWaiterKilledBeforeItKnewItsClientIsNotTheClientsEnd) {
  scale = 1;
  write_file(dir / "plan-c1.txt", "status entrou\nawait " + (dir / "go").string() + "\nfault\n");
  auto* a = launcher();
  a->send("jogos_abrir", c1);
  EXPECT_EQ(a->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":1})");
  const uint32_t waiter = listed_waiter();
  ASSERT_NE(waiter, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(waiter), SIGKILL), 0);

  EXPECT_NE(event(a, "jogos", R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"selecao")"), "");
  a->send("jogos_abrir", c1);
  EXPECT_EQ(a->answer("jogos_abrir"), R"({"cmd":"jogos_abrir","ok":0})");
  EXPECT_EQ(clients(), 1u);
  for (const auto& line : a->lines) EXPECT_EQ(line.find(R"("event":"jogo-fim")"), std::string::npos) << line;
  write_file(dir / "go", "");
  EXPECT_EQ(event(a, "jogo-fim", R"("c1")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");
}

// A waiter killed once it knew its client hands the watch over to the client's own process; the starter still
// writes the client's whole code, which is read when the client ends (a crash, not its low byte 5).
TEST_F(JogosWinePrimeiroSegundo, AfterAHandOverTheClientsWholeCodeIsStillRead) {
  write_file(dir / "plan-c1.txt", "status entrou\nawait " + (dir / "go1").string() +
                                      "\nstatus jogo Heroi 7 Porto\nawait " + (dir / "go2").string() + "\nfault\n");
  auto* a = launcher();
  a->send("jogos_abrir", c1);
  const auto pid = static_cast<uint32_t>(record("c1")["pid"].GetUint64());
  EXPECT_NE(event(a, "jogos", R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"selecao")"), "");
  const uint32_t waiter = parent_of(pid);
  ASSERT_NE(vl::platform::image_of(waiter).value_or("").find("vl-vigia"), std::string::npos);
  kill_and_reap_by_nobody(waiter);
  // The watch that sees the client in the game has seen its waiter's end first.
  write_file(dir / "go1", "");
  EXPECT_NE(event(a, "jogos", R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"jogo")"), "");
  write_file(dir / "go2", "");
  EXPECT_EQ(event(a, "jogo-fim", R"("c1")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");
}

// A launcher started after the waiters died reads the clients' whole codes as the one that saw them die does:
// the first waiter killed before its launcher, the second after it. The starters still run and write the codes
// into files the launcher keeps for them.
TEST_F(JogosWinePrimeiroSegundo, ALauncherStartedAfterTheWaitersDiedReadsTheWholeCodes) {
  write_file(dir / "plan-c1.txt", "status entrou\nawait " + (dir / "go1").string() + "\nfault\n");
  write_file(dir / "plan-c2.txt", "status entrou\nawait " + (dir / "go2").string() + "\nexit 0x103\n");
  auto* a = launcher();
  a->send("jogos_abrir", R"({"ids":["c1","c2"],"lang":"pt-BR","auto":false})");
  const auto p1 = static_cast<uint32_t>(record("c1")["pid"].GetUint64());
  const auto p2 = static_cast<uint32_t>(record("c2")["pid"].GetUint64());
  // Both known by their own processes.
  ASSERT_TRUE(eventually([&] {
    const std::string t = read_file(abertos()).value_or("");
    return t.find(std::to_string(p1)) != std::string::npos && t.find(std::to_string(p2)) != std::string::npos;
  })) << read_file(abertos()).value_or("");
  const uint32_t w1 = parent_of(p1), w2 = parent_of(p2);
  ASSERT_NE(vl::platform::image_of(w1).value_or("").find("vl-vigia"), std::string::npos);
  ASSERT_NE(vl::platform::image_of(w2).value_or("").find("vl-vigia"), std::string::npos);
  ASSERT_EQ(::kill(static_cast<pid_t>(w1), SIGKILL), 0);
  // The launcher reaps its waiter once it looked at its end: the client is handed over.
  ASSERT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(w1)); }));
  a->kill();
  kill_and_reap_by_nobody(w2);

  auto* b = launcher();
  EXPECT_NE(event(b, "jogos", R"("contaId":"c2","conta":"login2","apelido":"Dois","estado":"selecao")"), "");
  write_file(dir / "go1", "");
  EXPECT_EQ(event(b, "jogo-fim", R"("c1")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c1","apelido":"Um","codigo":-1,"texto":"","reabre":false}})");
  write_file(dir / "go2", "");
  EXPECT_EQ(event(b, "jogo-fim", R"("c2")"),
            R"({"event":"jogo-fim","payload":{"contaId":"c2","apelido":"Dois","codigo":-1,"texto":"","reabre":true}})");
}

}  // namespace
