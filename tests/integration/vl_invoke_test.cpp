// Start-up through the command-line driver: real processes, real files, real environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/launcher_process.hpp"
#include "support/process.hpp"
#include "support/publish.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/json.hpp"

extern char** environ;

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

// The process a running program waits on: the one a process descriptor it holds refers to; 0 for none.
pid_t waited_on(pid_t waiter) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(waiter) + "/fdinfo", ec)) {
    for (const auto& line : test::lines_of(test::read_file(fd.path()).value_or("")))
      if (line.starts_with("Pid:")) return static_cast<pid_t>(std::strtol(line.c_str() + 4, nullptr, 10));
  }
  return 0;
}

TEST(VlInvoke, WaitsForEachEarlierProcessInTurn) {
  // Two real children that end only when the test ends them: start-up waits for the first, then for the
  // second, and answers only once both are gone.
  auto spawn_sleep = [] {
    pid_t pid = -1;
    const char* argv[] = {"/bin/sleep", "600", nullptr};
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
  };
  const pid_t a = spawn_sleep(), b = spawn_sleep();
  struct Ends {
    std::vector<pid_t> pids;
    ~Ends() {
      for (pid_t p : pids)
        if (::kill(p, SIGKILL) == 0) waitpid(p, nullptr, 0);
    }
  } ends{{a, b}};
  // A child ended and reaped here leaves the list, so its number, free again, is never signalled.
  auto end = [&ends](pid_t p) {
    ::kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    std::erase(ends.pids, p);
  };

  test::LauncherProcess invoke(
      {"--wait-pid=" + std::to_string(a), "--wait-pid=+" + std::to_string(b), "--wait-pid=-1", "--wait-pid=4294967296"},
      {});
  invoke.send("cancel");
  invoke.close_input();
  auto answered = [&] { return invoke.wait_for("{\"cmd\":\"cancel\"", 0, std::chrono::milliseconds(0)) >= 0; };

  ASSERT_TRUE(test::wait_until([&] { return waited_on(invoke.pid()) == a; }));
  EXPECT_FALSE(answered());
  end(a);
  ASSERT_TRUE(test::wait_until([&] { return waited_on(invoke.pid()) == b; }));
  EXPECT_FALSE(answered());
  end(b);
  const auto status = invoke.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // All it wrote: no line holds a line end, so this reads on to the end of its output.
  invoke.wait_for("\n", 0, std::chrono::seconds(10));
  EXPECT_EQ(invoke.lines, std::vector<std::string>{"{\"cmd\":\"cancel\",\"ok\":null}"});

  // A process that no longer exists is not waited for.
  auto start = std::chrono::steady_clock::now();
  auto r = run_process({tool_path("vl-invoke"), "--wait-pid=" + std::to_string(b)}, {}, "{\"cmd\":\"cancel\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
