// The game's processes on the real machine: counting clients whose program is a link to a file of another
// name or a file deleted since they started, taking over the clients abertos.json lists (each process once;
// an oversized list is unreadable), and the exit-code files no waiter writes any more removed at start.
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
  }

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
  std::vector<pid_t> started;
};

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

}  // namespace
