// The stand-in servers (tools/vl-patch-server, tools/vl-site) as children of a test: started on a free port
// of 127.0.0.1, which they announce as their first line, and ended with the test even when it dies.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace vl::test {

struct ToolServer {
  pid_t pid = -1;
  int port = 0;
};

// Runs `args` (the program's path first) and waits for its "listening 127.0.0.1:PORT" line.
std::expected<ToolServer, std::string> start_tool_server(std::vector<std::string> args);
// SIGTERM, then SIGKILL when it has not ended within 5 s; reaps it.
void stop_tool_server(pid_t pid);

}  // namespace vl::test
