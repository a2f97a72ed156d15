/*
 * Runs the launcher as a child whose standard input and output are pipes held by the test. send
 * writes one JSON command line, and read_more polls the output and splits it into the public lines
 * list that answer and wait_for search. answer marks each line it returns so it is handed out
 * once, while wait_for only reports indexes.
 */
#include "support/launcher_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.hpp"

extern char** environ;

namespace vl::test {

LauncherProcess::LauncherProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // The test's VL_ variables and every name given in env are dropped here, so the map alone
    // decides them. An entry without '=' is compared by its whole text.
    if (kv.starts_with("VL_") || env.contains(kv.substr(0, eq))) continue;
    envs.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) envs.push_back(k + "=" + v);
  start(tool_path("vl-invoke"), args, std::move(envs));
}

LauncherProcess::LauncherProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                 std::vector<std::string> envs) {
  start(exe, args, std::move(envs));
}

void LauncherProcess::start(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            std::vector<std::string> envs) {
  std::vector<std::string> argv_text = {exe.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2], out[2];
  // If a pipe cannot be made, nothing is spawned: pid_ and both descriptors stay -1.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // O_CLOEXEC keeps the parent's pipe ends out of the child. dup2 does not copy that flag, so only
  // the child's stdin and stdout survive the exec.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // With SIGPIPE ignored, writing to a launcher that has exited fails with an error instead of
  // ending the test process.
  signal(SIGPIPE, SIG_IGN);
}

void LauncherProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

LauncherProcess::~LauncherProcess() {
  close_input();
  if (pid_ > 0) {
    // Closing stdin above asks it to finish. It gets 20 seconds before SIGKILL, and is reaped
    // either way.
    if (!reap_within(pid_, std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void LauncherProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

std::optional<int> LauncherProcess::wait_exit(std::chrono::seconds limit) {
  int st = 0;
  if (pid_ <= 0 || !reap_within(pid_, limit, &st)) return std::nullopt;
  pid_ = -1;
  return st;
}

void LauncherProcess::send(const std::string& cmd, const std::string& args) {
  std::string line = "{\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n";
  (void)!::write(in_, line.data(), line.size());
}

std::string LauncherProcess::answer(const std::string& cmd, std::chrono::seconds limit) {
  const std::string prefix = "{\"cmd\":\"" + cmd + "\",";
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(prefix) && !taken_.contains(i)) {
        taken_.insert(i);
        return lines[i];
      }
    if (!read_more(deadline)) return "";
  }
}

long LauncherProcess::wait_for(const std::string& text, size_t from, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // from advances in place, so lines already searched before a read are not searched again.
    for (; from < lines.size(); ++from)
      if (lines[from].find(text) != std::string::npos) return static_cast<long>(from);
    if (!read_more(deadline)) return -1;
  }
}

bool LauncherProcess::read_more(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 0 || out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // The poll time-out is the time left in milliseconds. A time-out, an error or end of file ends
  // the search.
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<size_t>(n));
  // A trailing partial line stays in pending_ until a later read brings its newline.
  for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
    lines.push_back(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
  }
  return true;
}

}  // namespace vl::test
