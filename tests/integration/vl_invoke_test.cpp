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
#include "support/site_server.hpp"
#include "support/tcp_ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "reports/falha.hpp"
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

// A scale the clock cannot hold is refused with its value named: a billionth overflows the clock within
// seconds, and a subnormal number at once.
TEST(VlInvoke, RefusesATimeScaleTheClockCannotHold) {
  for (const char* f : {"1e-9", "1e-320", "0.0009"}) {
    auto r = run_process({tool_path("vl-invoke"), "--time-scale", f}, {}, "{\"cmd\":\"cancel\"}\n");
    EXPECT_EQ(r.exit_code, 64) << f;
    EXPECT_NE(r.err.find(std::string("--time-scale ") + f + " is too small"), std::string::npos) << f << r.err;
    EXPECT_TRUE(r.out.empty()) << f << r.out;
  }
  auto r = run_process({tool_path("vl-invoke"), "--time-scale", "0.001"}, {}, "{\"cmd\":\"cancel\"}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"cmd\":\"cancel\",\"ok\":null}\n");
}

// 0 means no limit for both time-outs, as for the HTTP client's own settings: a request goes through.
TEST(VlInvoke, ATimeoutOfZeroIsNoLimit) {
  auto site = test::SiteServer::start();
  ASSERT_TRUE(site) << site.error();
  ASSERT_TRUE((*site)->set_feed(R"({"format":0})"));
  test::TempDir game;
  for (const char* option : {"--read-timeout-ms", "--connect-timeout-ms"}) {
    auto r = run_process({tool_path("vl-invoke"), option, "0"},
                         {{"VL_GAME_DIR", game.path().string()}, {"VL_FEED_URL", (*site)->feed_url()}},
                         "{\"cmd\":\"feed\",\"args\":{\"lang\":\"en\"}}\n");
    EXPECT_EQ(r.exit_code, 0) << option << r.err;
    EXPECT_EQ(r.out, "{\"cmd\":\"feed\",\"ok\":{\"data\":{\"format\":0},\"stale\":false}}\n") << option;
  }
}

// A check that cannot reach the patch server keeps its failure report for later (the web service cannot be
// reached either); the driver, its input ended, lets that file be written whole before it exits.
TEST(VlInvoke, AFailedChecksReportIsWrittenWholeBeforeExit) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::refused_port());
  for (int run = 0; run < 3; ++run) {
    test::TempDir game;
    // The check's retries wait on the launcher's clock, run here a hundred times as fast.
    auto r = run_process({tool_path("vl-invoke"), "--time-scale", "0.01"},
                         {{"VL_GAME_DIR", game.path().string()},
                          {"VL_PATCH_URL", nowhere + "/live/"},
                          {"VL_FEED_URL", nowhere + "/api/feed"},
                          {"VL_REPORT_URL", nowhere + "/api"}},
                         "{\"cmd\":\"check\",\"args\":{\"full\":false}}\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NE(r.out.find("\"reason\":\"conexao\""), std::string::npos) << r.out;
    const auto pending = pending_failure_path(game.path());
    auto kept = json::from_text<Relato>(test::read_file(pending).value_or(""));
    ASSERT_TRUE(kept) << "run " << run << ": " << kept.error();
    EXPECT_EQ(kept->motivo, "conexao");
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(pending).replace_extension(".tmp"), ec)) << run;
  }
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
