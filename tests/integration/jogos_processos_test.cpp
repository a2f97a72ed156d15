// The game's processes on the real machine: counting clients whose program is a link to a file of another
// name or a file deleted since they started, taking over the clients abertos.json lists (each process once;
// an oversized list is unreadable; a waiter's record only as the record of its own process, and a lost
// waiter's client looked for a fixed time), the exit-code files no waiter writes any more removed at start,
// and a taken-over client's whole code read from its file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "games/abertura.hpp"
#include "games/processos_jogo.hpp"
#include "games/supervisor.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vl::test::TempDir;
using vl::test::write_file;

class JogosProcessos : public ::testing::Test {
 protected:
  void SetUp() override {
    game = fs::canonical(dir.path()) / "game";
    fs::create_directories(game / "system");
    fs::create_directories(game / "bin");
  }
  void TearDown() override {
    for (pid_t p : started) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    for (pid_t g : groups) ::kill(-g, SIGKILL);
  }

  // A session begun as a waiter begins one: its leader runs `script` under /bin/sh (with $G the game's
  // executable and $D the test's folder) in a session and process group of its own. Its id and creation time.
  std::pair<uint32_t, uint64_t> session(const std::string& script) {
    std::string a0 = "/bin/sh", a1 = "-c", a2 = script, a3 = "sessao", a4 = (game / "system/Game.exe").string(),
                a5 = dir.path().string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    std::string g = "G=" + a4, d = "D=" + a5;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(g.data());
    env.push_back(d.data());
    env.push_back(nullptr);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &at, argv, env.data()), 0);
    posix_spawnattr_destroy(&at);
    groups.push_back(pid);
    std::optional<vl::platform::ProcessTimes> t;
    EXPECT_TRUE(
        vl::test::wait_until([&] { return (t = vl::platform::times_of(static_cast<uint32_t>(pid))).has_value(); }));
    return {static_cast<uint32_t>(pid), t ? t->criado : 0};
  }

  // Ends a session's leader (the script waits for the file "fim") and reaps it: its id names no process any
  // more, while what it started runs on in its session.
  void end_leader(uint32_t leader) {
    ASSERT_TRUE(write_file(dir / "fim", ""));
    int st = 0;
    ASSERT_TRUE(vl::test::reap_within(static_cast<pid_t>(leader), std::chrono::seconds(60), &st));
    fs::remove(dir / "fim");
  }

  // The game's processes in a session.
  std::vector<uint32_t> clients_in(uint32_t session) {
    std::vector<uint32_t> out;
    for (uint32_t p : vl::platform::processes_running("/proc", vl::platform::program_target(game / "system/Game.exe")))
      if (vl::platform::session_of(p) == session) out.push_back(p);
    return out;
  }

  void list(const std::string& records) { ASSERT_TRUE(write_file(game / "user/launcher/abertos.json", records)); }

  // Starts `exe` (by the path given, a link included) and waits until it runs as that program.
  uint32_t start(const fs::path& exe) {
    std::string a0 = exe.string(), a1 = "600";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    started.push_back(pid);
    const auto p = static_cast<uint32_t>(pid);
    EXPECT_TRUE(vl::test::wait_until([&] {
      auto img = vl::platform::image_of(p);
      return img && img->find("/game/") != std::string::npos;
    }));
    return p;
  }

  std::shared_ptr<vl::AppState> state() {
    vl::Config cfg;
    cfg.game.exe = "system/Game.exe";
    return std::make_shared<vl::AppState>(cfg, game, std::nullopt, *vl::HttpClient::create({}),
                                          *vl::HttpClient::create({}));
  }

  TempDir dir;
  fs::path game;
  std::vector<pid_t> started, groups;
};

std::string waiter_record(const std::string& id, uint32_t pid, uint64_t criado, const std::string& more = "") {
  return R"({"id":")" + id + R"(","pid":)" + std::to_string(pid) + R"(,"criado":)" + std::to_string(criado) +
         R"(,"conta":"l","apelido":"A","vigia":true)" + more + "}";
}

// Creation times count in 100 ns units.
constexpr uint64_t SEGUNDO = 10'000'000;

TEST_F(JogosProcessos, AClientStartedThroughALinkOfAnotherNameCounts) {
  fs::copy_file("/bin/sleep", game / "bin/cliente-real");
  fs::create_symlink(game / "bin/cliente-real", game / "system/Game.exe");
  start(game / "system/Game.exe");
  start(game / "bin/cliente-real");
  EXPECT_EQ(vl::contar_processos_jogo(game / "system/Game.exe"), 2u);
  // Another copy of the same program elsewhere is another program.
  fs::copy_file("/bin/sleep", dir / "cliente-real");
  EXPECT_EQ(vl::contar_processos_jogo(dir / "cliente-real"), 0u);
}

// The system marks the image of a process whose file was deleted with a suffix to its name. A client still
// running the game's program an update replaced is one of the game's clients; a program whose own name ends
// with that suffix is not, however many of them run.
TEST_F(JogosProcessos, OnlyADeletedImageIsTakenForTheFileItWas) {
  const fs::path exe = game / "system/Game.exe";
  fs::copy_file("/bin/sleep", exe);
  start(exe);
  fs::remove(exe);
  fs::copy_file("/bin/sleep", exe);
  EXPECT_EQ(vl::contar_processos_jogo(exe), 1u);

  const fs::path look_alike = game / "system/Game.exe (deleted)";
  fs::copy_file("/bin/sleep", look_alike);
  for (int i = 0; i < 2; ++i) start(look_alike);
  EXPECT_EQ(vl::contar_processos_jogo(exe), 1u);
}

TEST_F(JogosProcessos, AProcessListedUnderTwoIdsIsTakenOverOnceAndAnOversizedListIsUnreadable) {
  fs::copy_file("/bin/sleep", game / "system/Game.exe");
  const uint32_t pid = start(game / "system/Game.exe");
  const auto t = vl::platform::times_of(pid);
  ASSERT_TRUE(t);
  auto rec = [&](const std::string& id) {
    return R"({"id":")" + id + R"(","pid":)" + std::to_string(pid) + R"(,"criado":)" + std::to_string(t->criado) +
           R"(,"conta":"l","apelido":"A"})";
  };
  const fs::path abertos = game / "user/launcher/abertos.json";
  const std::string lista = "[" + rec("c1") + "," + rec("c2") + "]";
  ASSERT_TRUE(write_file(abertos, lista));
  auto s = state();
  vl::readotar_jogos(*s);
  ASSERT_EQ(tabela_jogos(*s).jogos.size(), 1u);
  EXPECT_EQ(tabela_jogos(*s).jogos.begin()->first, "c2");
  EXPECT_EQ(tabela_jogos(*s).jogos.begin()->second.pid, pid);

  // Valid JSON, but far larger than any list of running clients.
  ASSERT_TRUE(write_file(abertos, "[" + rec("c1") + "]" + std::string(8u << 20, ' ')));
  auto big = state();
  vl::readotar_jogos(*big);
  EXPECT_TRUE(tabela_jogos(*big).jogos.empty());
  EXPECT_FALSE(tabela_jogos(*big).mudou);
}

TEST_F(JogosProcessos, CodeFilesOfClientsThatEndedUnwatchedAreRemovedAtStart) {
  const fs::path saidas = game / "user/launcher/saidas";
  fs::create_directories(saidas / "pasta");
  // A waiter still running keeps its file and the private file it writes it through.
  vl::platform::SpawnRequest r;
  r.exe = "/bin/sleep";
  r.args = {"600"};
  r.working_folder = game;
  auto w = vl::platform::spawn_waited(r, vl::test::tool_path("vl-vigia"), saidas / "9-9-9");
  ASSERT_TRUE(w);
  started.push_back(static_cast<pid_t>(*w));
  // The waiter leads its client's process group: both end with the test.
  struct Group {
    pid_t id;
    ~Group() { ::kill(-id, SIGKILL); }
  } group{static_cast<pid_t>(*w)};
  ASSERT_TRUE(write_file(saidas / "9-9-9", "4"));
  ASSERT_TRUE(write_file(saidas / "9-9-9.Ab12Cd", "4"));
  // Left by clients that ended while no launcher ran, and whatever else lies there.
  for (const char* stale : {"1-2-3", "1-2-3.Xy98Zw", "9-9-9x", "pasta/dentro"})
    ASSERT_TRUE(write_file(saidas / stale, "0"));
  ASSERT_TRUE(write_file(dir / "fora", "0"));
  fs::create_symlink(dir / "fora", saidas / "link");

  vl::readotar_jogos(*state());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(saidas)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"9-9-9", "9-9-9.Ab12Cd"}));
  EXPECT_TRUE(fs::exists(dir / "fora"));
}

// A waiter's record stands for a process: with no process number at all it is none, a number that now names a
// process begun at another time (a session's leader, after a reboot) is not the waiter's, nor is a game in that
// session its client, and a waiter said to begin later than now never began.
TEST_F(JogosProcessos, AWaiterRecordIsTheRecordOfItsOwnProcessOnly) {
  fs::copy_file("/bin/sleep", game / "system/Game.exe");
  auto [shell, shell_criado] = session(R"("$G" 600 & exec sleep 600)");
  ASSERT_TRUE(vl::test::wait_until([&] { return clients_in(shell).size() == 1; }));
  // A number that names nothing now, for a waiter said to begin in an hour.
  std::string a0 = "/bin/true";
  char* argv[] = {a0.data(), nullptr};
  pid_t gone = -1;
  ASSERT_EQ(posix_spawn(&gone, argv[0], nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(vl::test::reap_within(gone, std::chrono::seconds(60)));
  list("[" + waiter_record("c1", 0, shell_criado) + "," + waiter_record("c2", shell, shell_criado - 10 * SEGUNDO) +
       "," + waiter_record("c3", shell, shell_criado) + "," +
       waiter_record("c4", static_cast<uint32_t>(gone), vl::platform::creation_time_now() + 3600 * SEGUNDO) + "]");
  auto s = state();
  vl::readotar_jogos(*s);
  EXPECT_TRUE(tabela_jogos(*s).jogos.empty()) << tabela_jogos(*s).jogos.begin()->first;
}

// A waiter that died before it knew its client: a launcher started later looks for the client as the running
// one does, until it is found or a fixed time from the waiter's start has passed, whatever else its session
// runs; a game of the session begun before the waiter is not its client.
TEST_F(JogosProcessos, ALostWaitersClientIsLookedForAFixedTimeFromTheWaitersStart) {
  fs::copy_file("/bin/sleep", game / "system/Game.exe");
  // Wine still starting: the client comes up when told.
  auto [a, a_criado] = session(R"((while [ ! -e "$D/vai" ]; do sleep 0.05; done; exec "$G" 600) &
                                  while [ ! -e "$D/fim" ]; do sleep 0.05; done)");
  end_leader(a);
  // A helper that never ends, and no client.
  auto [b, b_criado] = session(R"(sleep 600 & while [ ! -e "$D/fim" ]; do sleep 0.05; done)");
  end_leader(b);
  // A game begun before the waiter its record names.
  const uint32_t c = session(R"("$G" 600 & while [ ! -e "$D/fim" ]; do sleep 0.05; done)").first;
  ASSERT_TRUE(vl::test::wait_until([&] { return clients_in(c).size() == 1; }));
  end_leader(c);
  // Said to begin just after the game did.
  const uint64_t c_waiter = vl::platform::times_of(clients_in(c).at(0)).value().criado + SEGUNDO / 100;
  ASSERT_TRUE(vl::test::wait_until([&] { return vl::platform::creation_time_now() > c_waiter; }));
  const auto prazo = std::chrono::duration_cast<std::chrono::seconds>(vl::PRAZO_CLIENTE).count();
  // Played a while ago, but within the time a client is given.
  list("[" + waiter_record("c1", a, a_criado - 10 * SEGUNDO) + "," +
       waiter_record("c2", b, b_criado - static_cast<uint64_t>(prazo - 10) * SEGUNDO) + "," +
       waiter_record("c3", c, c_waiter) + "]");
  auto s = state();
  vl::readotar_jogos(*s);
  auto& jogos = tabela_jogos(*s).jogos;
  ASSERT_EQ(jogos.size(), 3u);
  for (const auto& [id, j] : jogos) {
    EXPECT_EQ(j.estado, vl::EstadoJogo::abrindo) << id;
    EXPECT_EQ(j.pid, 0u) << id;
  }

  ASSERT_TRUE(write_file(dir / "vai", ""));
  ASSERT_TRUE(vl::test::wait_until([&] { return clients_in(a).size() == 1; }));
  ASSERT_TRUE(vl::test::wait_until([&] {
    vl::ligar_clientes(*s);
    return jogos.at("c1").pid != 0;
  }));
  EXPECT_EQ(jogos.at("c1").pid, clients_in(a).at(0));
  EXPECT_FALSE(jogos.at("c1").processo->exit_code());

  // One with no client is given up once its time passed, though its helper still runs.
  ASSERT_TRUE(vl::test::wait_until(
      [&] {
        vl::ligar_clientes(*s);
        return jogos.at("c2").processo->exit_code().has_value();
      },
      std::chrono::seconds(prazo + 60)));
  EXPECT_EQ(*jogos.at("c2").processo->exit_code(), vl::platform::UNKNOWN_EXIT);
  EXPECT_EQ(::kill(-static_cast<pid_t>(b), 0), 0) << "the helper still runs";
  EXPECT_EQ(jogos.at("c3").pid, 0u);
}

// A client taken over whose waiter is gone: its code file is kept at start, and read when the client ends, as
// its starter leaves the whole code there. A name the launcher did not make is no code file of its.
TEST_F(JogosProcessos, ATakenOverClientsCodeFileIsKeptAndReadAtItsEnd) {
  fs::copy_file("/bin/sleep", game / "system/Game.exe");
  auto [w, w_criado] = session(R"("$G" 600 & while [ ! -e "$D/fim" ]; do sleep 0.05; done)");
  ASSERT_TRUE(vl::test::wait_until([&] { return clients_in(w).size() == 1; }));
  end_leader(w);
  const uint32_t client = clients_in(w).at(0);
  const auto t = vl::platform::times_of(client);
  ASSERT_TRUE(t);
  const fs::path saidas = game / "user/launcher/saidas";
  ASSERT_TRUE(write_file(saidas / "77-1-0", "1"));
  ASSERT_TRUE(write_file(dir / "alheio", "5"));
  list(R"([{"id":"c1","pid":)" + std::to_string(client) + R"(,"criado":)" + std::to_string(t->criado) +
       R"(,"conta":"l","apelido":"A","saida":"77-1-0"},)" + waiter_record("c2", 1, 1, R"(,"saida":"../../../alheio")") +
       "]");
  auto s = state();
  vl::readotar_jogos(*s);
  ASSERT_EQ(tabela_jogos(*s).jogos.size(), 1u);
  EXPECT_TRUE(fs::exists(saidas / "77-1-0")) << "its starter may still write it";
  auto p = tabela_jogos(*s).jogos.at("c1").processo;

  ASSERT_TRUE(write_file(saidas / "77-1-0", "3221225477"));
  ::kill(static_cast<pid_t>(client), SIGKILL);
  std::optional<uint32_t> code;
  ASSERT_TRUE(vl::test::wait_until([&] { return (code = p->exit_code()).has_value(); }));
  EXPECT_EQ(*code, 0xC0000005u);
  EXPECT_FALSE(fs::exists(saidas / "77-1-0"));
  EXPECT_TRUE(fs::exists(dir / "alheio"));
}

}  // namespace
