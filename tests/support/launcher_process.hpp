// A launcher (vl-invoke) that stays up while a test talks to it: commands written one line at a time, every
// output line kept (answers, events, window requests), and a way to kill it as a crash would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vl::test {

class LauncherProcess {
 public:
  // Runs vl-invoke with `args`; `env` adds or replaces variables (an empty value removes one). Every VL_
  // variable of the test's own environment is dropped first.
  LauncherProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  // Runs `exe` (a copy of vl-invoke) with `args` and exactly the environment `envs` ("NAME=value").
  LauncherProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                  std::vector<std::string> envs);
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& cmd, const std::string& args = "{}");
  // The next answer line of `cmd` not yet taken; "" on time-out.
  std::string answer(const std::string& cmd, std::chrono::seconds limit = std::chrono::seconds(90));
  // The first line from index `from` on holding `text`; its index, or -1 on time-out. A limit of 0 looks
  // only at what it wrote already.
  long wait_for(const std::string& text, size_t from = 0, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Ends it at once (SIGKILL) and reaps it.
  void kill();
  // Waits up to `limit` for it to end by itself and reaps it: its wait status, none while it still runs.
  std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60));
  // Closes its standard input, which ends it once its work is done.
  void close_input();

  std::vector<std::string> lines;

 private:
  void start(const std::filesystem::path& exe, const std::vector<std::string>& args, std::vector<std::string> envs);
  bool read_more(std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::set<size_t> taken_;
};

}  // namespace vl::test
