// Handles on the launcher's own children: exit codes, and no ended child left behind in the process table
// when its handle was let go while it ran.
#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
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

}  // namespace
}  // namespace vl::platform
