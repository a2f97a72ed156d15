#include "support/tool_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/process.hpp"

namespace vl::test {

std::expected<ToolServer, std::string> start_tool_server(std::vector<std::string> args) {
  // The name only serves the error message; an empty args throws from at().
  const std::string name = std::filesystem::path(args.at(0)).filename().string();
  std::vector<char*> argv;
  // argv points into the strings of args, which outlive the exec in the child.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A test that dies must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come, so the child
    // quits at once.
    if (getppid() != parent) _exit(127);
    // dup2 clears close-on-exec on the copy, so the program keeps the pipe as its standard output
    // while both original ends close on exec.
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the child exits, ending the loop.
  close(out[1]);
  // A generous limit: a loaded machine may take seconds to start a process.
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c[256];
    ssize_t n = read(out[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  close(out[0]);
  constexpr std::string_view prefix = "listening 127.0.0.1:";
  int port = line.starts_with(prefix) ? std::atoi(line.c_str() + prefix.size()) : 0;
  if (port <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::unexpected(name + " did not start (first line: \"" + line + "\")");
  }
  return ToolServer{pid, port};
}

void stop_tool_server(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Most servers end on SIGTERM; SIGKILL and a blocking wait follow only when it has not been
  // reaped in time.
  if (reap_within(pid, std::chrono::seconds(5))) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace vl::test
