// The start-up sequence up to the shared state: everything before the window exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clock.hpp"
#include "app/config.hpp"
#include "app/http.hpp"
#include "app/state.hpp"

namespace vl {

// A variable's value when it is set, valid UTF-8 and not blank after trimming; never trimmed itself.
std::optional<std::string> env_override(const char* name);

// The process id of one "--wait-pid=N" argument; nothing for any other or malformed argument.
std::optional<uint32_t> parse_wait_pid(std::string_view arg);
// Waits for each named process in command-line order, up to `limit` each.
void wait_for_earlier_processes(const std::vector<std::string>& args, std::chrono::milliseconds limit);

// Deletes "<exe>.old" then "<exe>.new" beside the executable, ignoring every failure.
void remove_update_leftovers(const std::optional<std::filesystem::path>& exe);

// VL_PATCH_URL, VL_FEED_URL, VL_REPORT_URL, VL_COMING_SOON, then the trailing "/" of patchUrl.
void apply_env_overrides(Config& c);

// The path text of the last --local occurrence, when there is one.
std::optional<std::string> local_profile_arg(const std::vector<std::string>& args);
// Reads and checks the profile; the error is the message shown to the player.
std::expected<Local, std::string> load_local_profile(std::string_view path_text);

// Ends the process at once with exit code 1 after writing "diagnostic: error" to standard error.
[[noreturn]] void fatal(std::string_view diagnostic, std::string_view error);

// Shows the local-test profile message box and ends the process with exit code 2.
[[noreturn]] void erro_perfil_local(std::string_view message);

// The profile's folder, else VL_GAME_DIR, else the executable's folder, else ".".
std::filesystem::path choose_game_folder(const std::optional<Local>& local,
                                         const std::optional<std::filesystem::path>& exe);

struct StartupOptions {
  std::vector<std::string> args;             // the whole command line, program path included
  std::optional<std::filesystem::path> exe;  // the running executable
  std::string_view config_text;              // the configuration text to read
  std::chrono::milliseconds wait_limit{15'000};
  HttpSettings http_settings;  // the time-outs of both clients
  std::shared_ptr<Clock> clock = system_clock();
};

// Steps one to eight: answers the shared state, or ends the process (exit code 2 after a bad profile, 1
// after a fatal failure, with the diagnostic on standard error).
std::shared_ptr<AppState> start_up(const StartupOptions& o);

}  // namespace vl
