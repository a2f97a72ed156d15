// Start-up through the command-line driver: real processes, real files, real environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

#include "support/process.hpp"
#include "support/publish.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace {

using namespace vl;
using test::run_process;
using test::tool_path;

TEST(VlInvoke, AnswersInOrderWithTheBoundaryTexts) {
  auto r = run_process({tool_path("vl-invoke")}, {{"VL_GAME_DIR", "/tmp/jogo"}},
                       "{\"cmd\":\"info\"}\n{\"cmd\":\"nope\",\"args\":{}}\n{\"cmd\":\"open_url\",\"args\":{}}\n"
                       "{\"cmd\":\"cancel\"}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = test::lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(
      lines[0].starts_with(R"({"cmd":"info","ok":{"version":"1.0.2","name":"Velmora Online","root":"/tmp/jogo")"));
  EXPECT_EQ(lines[1], R"({"cmd":"nope","err":"Command nope not found"})");
  EXPECT_EQ(
      lines[2],
      R"({"cmd":"open_url","err":"invalid args `url` for command `open_url`: command open_url missing required key url"})");
  EXPECT_EQ(lines[3], R"({"cmd":"cancel","ok":null})");
}

TEST(VlInvoke, BadLocalProfileShowsTheBoxAndExitsWithTwo) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  test::write_file(dir / "porta0.json", "{\"pastaJogo\":" + json::quote(folder) + ",\"servidor\":\"h\",\"porta\":0}");
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"--local=" + (dir / "porta0.json").string()}, "porta inválida"},
      {{"--local"}, "não consegui ler : No such file or directory (os error 2)"},
      {{"--local=\"" + (dir / "nao.json").string() + "\""},
       "não consegui ler " + (dir / "nao.json").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {tool_path("vl-invoke")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv, {}, "{\"cmd\":\"info\"}\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "{\"messageBox\":{\"title\":\"Velmora - teste local\",\"text\":" +
                         json::quote("Perfil de teste local com problema:\n\n" + c.text) + "}}\n");
  }

  test::write_file(dir / "ok.json", "{\"pastaJogo\":" + json::quote(folder) + ",\"servidor\":\"h\",\"porta\":9}");
  auto ok = run_process({tool_path("vl-invoke"), "--local", (dir / "ok.json").string()}, {{"VL_GAME_DIR", "/ignored"}},
                        "{\"cmd\":\"info\"}\n");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_NE(ok.out.find("\"root\":" + json::quote(folder)), std::string::npos) << ok.out;
}

TEST(VlInvoke, BrokenConfigurationIsFatal) {
  test::TempDir dir;
  test::write_file(dir / "cfg.json", "{\"name\":\"x\"}");
  auto r = run_process({tool_path("vl-invoke"), "--config", (dir / "cfg.json").string()}, {}, "{\"cmd\":\"info\"}\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("config/launcher.json inválido: missing field `patchUrl`"), std::string::npos) << r.err;
}

TEST(VlInvoke, WaitsForEachEarlierProcessInTurn) {
  // Two real children that end after 0.6 s and 1.2 s: start-up answers only after both are gone.
  auto spawn_sleep = [](const char* secs) {
    pid_t pid;
    const char* argv[] = {"/bin/sleep", secs, nullptr};
    posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), nullptr);
    return pid;
  };
  pid_t a = spawn_sleep("0.6"), b = spawn_sleep("1.2");
  std::thread reaper([&] {
    waitpid(a, nullptr, 0);
    waitpid(b, nullptr, 0);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = run_process({tool_path("vl-invoke"), "--wait-pid=" + std::to_string(a), "--wait-pid=+" + std::to_string(b),
                        "--wait-pid=-1", "--wait-pid=4294967296"},
                       {}, "{\"cmd\":\"cancel\"}\n");
  auto waited = std::chrono::steady_clock::now() - start;
  reaper.join();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(1100));
  // A process that no longer exists is not waited for.
  start = std::chrono::steady_clock::now();
  r = run_process({tool_path("vl-invoke"), "--wait-pid=" + std::to_string(b)}, {}, "{\"cmd\":\"cancel\"}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
