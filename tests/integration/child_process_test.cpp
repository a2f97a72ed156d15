// Handles on the launcher's own children: exit codes, and no ended child left behind in the process table
// when its handle was let go while it ran. The client's waiter (vl-vigia): the code it keeps whatever is
// planted at its file, a signal death never read as a normal end, and a waiter that dies is not its client.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "games/abertos.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vl::platform {
namespace {

// 'Z' once it ended and nobody waited for it; nothing when it is gone.
std::optional<char> state_of(uint32_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat", 1 << 20);
  if (!stat) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos || stat->size() <= close + 2) return std::nullopt;
  return (*stat)[close + 2];
}

uint32_t start(std::vector<std::string> args) {
  SpawnRequest r;
  r.exe = "/bin/sh";
  r.args = std::move(args);
  r.working_folder = std::filesystem::temp_directory_path();
  auto pid = spawn_watched(r);
  EXPECT_TRUE(pid) << (pid ? 0 : pid.error());
  return pid.value_or(0);
}

TEST(ChildProcess, ExitCodesAndNoChildLeftUnreaped) {
  // The code it exited with, or the signal that ended it.
  const uint32_t quits = start({"-c", "exit 7"});
  const uint32_t killed = start({"-c", "kill -9 $$"});
  for (auto [pid, code] : {std::pair{quits, 7u}, std::pair{killed, SIGNAL_EXIT_BASE + 9}}) {
    auto p = Process::open(pid);
    ASSERT_TRUE(p);
    ASSERT_TRUE(test::wait_until([&] { return p->exit_code().has_value(); }));
    EXPECT_EQ(*p->exit_code(), code);
    EXPECT_FALSE(state_of(pid)) << "reaped once its code was read";
  }

  // A handle let go while its child runs (an entry removed while its client starts): the child ends later
  // and is reaped when another handle is read.
  const uint32_t runs = start({"-c", "exec sleep 600"});
  Process::open(runs).reset();
  ASSERT_EQ(::kill(static_cast<pid_t>(runs), SIGKILL), 0);
  const uint32_t other = start({"-c", "exec sleep 600"});
  auto watcher = Process::open(other);
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(test::wait_until([&] {
    (void)watcher->exit_code();
    return !state_of(runs);
  })) << "left as "
      << state_of(runs).value_or('?');
  ::kill(static_cast<pid_t>(other), SIGKILL);
  EXPECT_TRUE(test::wait_until([&] { return watcher->exit_code().has_value(); }));
}

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) { return test::read_file(p).value_or("<none>"); }

bool gone(uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

class Waiter : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t p : kill_at_end) ::kill(static_cast<pid_t>(p), SIGKILL);
  }

  // The waiter runs `script` under /bin/sh; with `client`, the script is a starter and `client` names the
  // program of its client.
  std::shared_ptr<Process> start(const std::string& script, const std::string& client = {}) {
    SpawnRequest r;
    r.exe = "/bin/sh";
    r.args = {"-c", script};
    r.working_folder = dir.path();
    auto w = spawn_waited(r, test::tool_path("vl-vigia"), code, client);
    EXPECT_TRUE(w) << (w ? 0 : w.error());
    if (!w) return nullptr;
    kill_at_end.push_back(*w);
    return Process::open_waited(*w, arquivo_saida(dir.path(), code.filename().string()));
  }

  // A copy of the shell under the name "cliente", as a starter's client; what it runs is `script`.
  std::string client_cmd(const std::string& script) {
    if (!fs::exists(dir / "cliente")) fs::copy_file("/bin/sh", dir / "cliente");
    return (dir / "cliente").string() + " -c '" + script + "'";
  }

  // The code the waiter left, once it ended.
  std::optional<uint32_t> ended(Process& p) {
    std::optional<uint32_t> c;
    EXPECT_TRUE(test::wait_until([&] { return (c = p.exit_code()).has_value(); }));
    return c;
  }

  std::optional<uint32_t> find_client(uint32_t waiter) {
    std::optional<uint32_t> found;
    EXPECT_TRUE(test::wait_until([&] {
      for (uint32_t c : children_of(waiter))
        if (image_of(c) && image_of(c)->ends_with("/cliente")) found = c;
      return found.has_value();
    }));
    if (found) kill_at_end.push_back(*found);
    return found;
  }

  test::TempDir dir;
  // A code file of the launcher's data folder, read as the launcher reads it.
  fs::path code = [this] {
    fs::create_directories(dir / "user/launcher/saidas");
    return dir / "user/launcher/saidas/1-2-3";
  }();
  std::vector<uint32_t> kill_at_end;
};

// A starter hands the client's whole code back through the file; the waiter still sees how the client ended
// (it is the client's parent), and a death by a signal wins over what the starter wrote.
TEST_F(Waiter, ASignalDeathWinsOverTheStartersCodeAndAKilledStarterIsNotTheClient) {
  // The starter lets go of its client (which the waiter then adopts), waits for its end and writes "0", as
  // Wine's starter does for a client killed by a signal.
  const std::string go = (dir / "go").string(), seen = (dir / "visto").string();
  auto p = start("(" + client_cmd("until [ -e " + go + " ]; do sleep 0.05; done; exit 5") + " &) ; until [ -e " + seen +
                     " ]; do sleep 0.05; done; printf 0 > " + code.string(),
                 "cliente");
  ASSERT_TRUE(p);
  auto client = find_client(p->waiter_pid());
  ASSERT_TRUE(client);
  ASSERT_EQ(::kill(static_cast<pid_t>(*client), SIGKILL), 0);
  test::write_file(seen, "");
  EXPECT_EQ(ended(*p), SIGNAL_EXIT_BASE + SIGKILL);
  EXPECT_FALSE(fs::exists(code)) << "removed once read";

  // A starter killed while its client runs: the waiter waits for the client and keeps its code.
  auto q = start("(" + client_cmd("until [ -e " + go + " ]; do sleep 0.05; done; exit 5") + " &) ; exec sleep 600",
                 "cliente");
  ASSERT_TRUE(q);
  auto client2 = find_client(q->waiter_pid());
  ASSERT_TRUE(client2);
  std::optional<uint32_t> starter;
  ASSERT_TRUE(test::wait_until([&] {
    for (uint32_t c : children_of(q->waiter_pid()))
      if (auto i = image_of(c); i && i->ends_with("/sleep")) starter = c;
    return starter.has_value();
  }));
  ASSERT_EQ(::kill(static_cast<pid_t>(*starter), SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] { return gone(*starter); })) << "reaped by the waiter";
  EXPECT_FALSE(q->exit_code()) << "the client still runs";
  test::write_file(dir / "go", "");
  EXPECT_EQ(ended(*q), 5u);
}

// The client is the process the waiter saw first under its name; a helper it starts under the same name that
// ends up as the waiter's child (a process Wine lets go of) is not the client, however it ends.
TEST_F(Waiter, AHelperNamedAsTheClientIsNotTheClient) {
  // Each script writes down its own id before anything else; `name` waits for `gate`, then ends with `end`.
  auto script = [&](const std::string& name, const std::string& before, const std::string& gate,
                    const std::string& end) {
    const fs::path pid = dir / (name + ".pid");
    test::write_file(dir / (name + ".sh"), "echo $$ > " + pid.string() + ".part && mv " + pid.string() + ".part " +
                                               pid.string() + "\n" + before + "\nuntil [ -e " + (dir / gate).string() +
                                               " ]; do sleep 0.05; done\n" + end + "\n");
    return (dir / "cliente").string() + " " + (dir / (name + ".sh")).string();
  };
  auto pid_of = [&](const std::string& name, uint32_t waiter) {
    std::optional<std::string> text;
    EXPECT_TRUE(test::wait_until([&] { return (text = test::read_file(dir / (name + ".pid"))).has_value(); }));
    const auto pid = static_cast<uint32_t>(std::stoul(text.value_or("0")));
    kill_at_end.push_back(pid);
    // Let go by the process that started it: the waiter's child from now on.
    EXPECT_TRUE(test::wait_until([&] {
      auto c = children_of(waiter);
      return std::find(c.begin(), c.end(), pid) != c.end();
    }));
    return pid;
  };
  (void)client_cmd("");  // the copy of the shell named "cliente"

  // The client ends cleanly, then a helper it left behind is killed by a signal before the starter writes the
  // client's code: a clean end.
  {
    const std::string helper = script("ajudante", "", "nunca", "");
    const std::string client =
        script("cliente1", "", "go1",
               "(" + helper + " &)\nuntil [ -e " + (dir / "fim1").string() + " ]; do sleep 0.05; done\nexit 0");
    auto p = start("(" + client + " &) ; until [ -e " + (dir / "escreve1").string() +
                       " ]; do sleep 0.05; done; printf 0 > " + code.string(),
                   "cliente");
    ASSERT_TRUE(p);
    const uint32_t client_pid = pid_of("cliente1", p->waiter_pid());
    test::write_file(dir / "go1", "");
    const uint32_t helper_pid = pid_of("ajudante", p->waiter_pid());
    ASSERT_NE(helper_pid, client_pid);
    test::write_file(dir / "fim1", "");
    ASSERT_TRUE(test::wait_until([&] { return gone(client_pid); })) << "reaped by the waiter";
    ASSERT_EQ(::kill(static_cast<pid_t>(helper_pid), SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return gone(helper_pid); })) << "reaped by the waiter";
    test::write_file(dir / "escreve1", "");
    EXPECT_EQ(ended(*p), 0u);
  }

  // With the starter killed, a helper that ends first with a code of its own does not end the watch: the
  // client's code does, when the client ends.
  {
    fs::remove(dir / "ajudante.pid");
    const std::string helper = script("ajudante", "", "h2", "exit 3");
    const std::string client = script("cliente2", "(" + helper + " &)", "go2", "exit 5");
    auto p = start("(" + client + " &) ; exec sleep 600", "cliente");
    ASSERT_TRUE(p);
    const uint32_t client_pid = pid_of("cliente2", p->waiter_pid());
    const uint32_t helper_pid = pid_of("ajudante", p->waiter_pid());
    ASSERT_NE(helper_pid, client_pid);
    std::optional<uint32_t> starter;
    ASSERT_TRUE(test::wait_until([&] {
      for (uint32_t c : children_of(p->waiter_pid()))
        if (auto i = image_of(c); i && i->ends_with("/sleep")) starter = c;
      return starter.has_value();
    }));
    ASSERT_EQ(::kill(static_cast<pid_t>(*starter), SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return gone(*starter); }));
    test::write_file(dir / "h2", "");
    ASSERT_TRUE(test::wait_until([&] { return gone(helper_pid); })) << "reaped by the waiter";
    test::write_file(dir / "go2", "");
    EXPECT_EQ(ended(*p), 5u);
  }
}

// Whatever is planted at the code file's name before the client ends neither stops the waiter nor takes the
// place of the code: it is replaced, and what a link points at is left alone.
TEST_F(Waiter, WritesTheCodeOverAnythingPlantedAtItsName) {
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a file holding 0", [&] { test::write_file(code, "0"); }},
      {"a link to a file holding 0", [&] { fs::create_symlink(dir / "alvo", code); }},
      {"a dangling link", [&] { fs::create_symlink(dir / "nada", code); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(code.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "alvo", "0");
    const std::string go = (dir / "go").string();
    fs::remove(go);
    auto p = start("until [ -e " + go + " ]; do sleep 0.05; done; exit 7");
    ASSERT_TRUE(p);
    c.plant();
    test::write_file(go, "");
    ASSERT_TRUE(test::wait_until([&] { return state_of(p->waiter_pid()) == 'Z'; }));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(code)));
    EXPECT_EQ(text_of(code), "7");
    EXPECT_EQ(text_of(dir / "alvo"), "0");
    EXPECT_EQ(p->exit_code(), 7u);
    fs::remove(code);
  }
}

// The code file is outside input: a waiter killed with its client leaves none, and whatever lies there then
// (a pipe, a link to a file holding 0, a huge file) is no code and never a normal end. No read blocks. With no
// code the waiter is lost, not ended: its client is still looked for, and only once given up does its run
// end, as an unknown code.
TEST_F(Waiter, AKilledWaiterLeavesNoCodeAndNothingPlantedIsReadAsOne) {
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"nothing", [] {}},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(code.c_str(), 0600), 0); }},
      {"a link to a file holding 0",
       [&] {
         test::write_file(dir / "alvo", "0");
         fs::create_symlink(dir / "alvo", code);
       }},
      {"a huge file",
       [&] {
         test::write_file(code, "0");
         fs::resize_file(code, 1ull << 30);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = start("exec sleep 600");
    ASSERT_TRUE(p);
    // The waiter and its client at once: both are in the waiter's own process group.
    ASSERT_EQ(::kill(-static_cast<pid_t>(p->waiter_pid()), SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return state_of(p->waiter_pid()) == 'Z'; }));
    c.plant();
    std::atomic<bool> done{false};
    std::optional<uint32_t> got;
    std::thread reader([&] {
      EXPECT_TRUE(test::wait_until([&] { return (got = p->exit_code()).has_value() || p->lost_waiter(); }));
      EXPECT_EQ(got, std::nullopt) << "a planted file was read as the client's code";
      EXPECT_TRUE(p->lost_waiter());
      p->give_up();
      got = p->exit_code();
      done = true;
    });
    const bool in_time = test::wait_until([&] { return done.load(); }, std::chrono::seconds(120));
    if (!in_time) {
      // Frees a reader stuck on the pipe, so the failure is told rather than hung on.
      int w = ::open(code.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    reader.join();
    EXPECT_TRUE(in_time) << "the read blocked";
    EXPECT_EQ(got, UNKNOWN_EXIT);
    std::error_code ec;
    fs::remove(code, ec);
  }
}

// A waiter killed while its client runs is not the client's end: the client is watched by its own process
// until it ends.
TEST_F(Waiter, AWaiterKilledWhileItsClientRunsHandsTheWatchToTheClient) {
  const std::string go = (dir / "go").string();
  auto p = start("exec " + client_cmd("until [ -e " + go + " ]; do sleep 0.05; done"));
  ASSERT_TRUE(p);
  auto client = find_client(p->waiter_pid());
  ASSERT_TRUE(client);
  ASSERT_TRUE(p->bind_client(*client));
  ASSERT_EQ(::kill(static_cast<pid_t>(p->waiter_pid()), SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] { return !p->exit_code() && !p->waited(); })) << "the waiter let go";
  EXPECT_EQ(p->pid(), *client);
  EXPECT_TRUE(p->times().has_value());
  test::write_file(go, "");
  EXPECT_TRUE(ended(*p).has_value());
  EXPECT_FALSE(fs::exists(code));
}

}  // namespace
}  // namespace vl::platform
