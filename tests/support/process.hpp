// Runs a real child process for tests: arguments, extra environment, standard input; collects its output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or when it could not start
  std::string out;
  std::string err;
};

// Runs a program and waits for it; a name without "/" is looked up in PATH. `env` adds or replaces variables (an empty
// value removes the variable); the rest is inherited, except that HOME, XDG_RUNTIME_DIR, the XDG_*_HOME folders and the
// session bus point into a private folder of the test program unless the test set them itself.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& input = {}, std::chrono::milliseconds limit = std::chrono::seconds(120));

// Starts a program in `cwd` and leaves it running, as a player would start one by hand; the caller waits
// for it. A name without "/" is looked up in PATH. Its environment is the test's own with `env` added (or
// only `env`, when `inherit` is false); its standard streams go to /dev/null. -1 when it cannot start.
pid_t start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const std::map<std::string, std::string>& env, bool inherit = true);

// Waits up to `limit` for the child `pid` to end and reaps it, putting its wait status in `status`; false
// when it still runs then. Wakes the moment the child ends, not at the next look.
bool reap_within(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Path of a tool built by the project (<build>/bin/NAME).
std::string tool_path(std::string_view name);

// Copies a built program without its debug information (a twentieth of its size in the plain build), for
// tests that publish one: every byte goes through compression, download and install. A plain copy where
// objcopy cannot run.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vl::test
