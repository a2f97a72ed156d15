// Starting other programs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::platform {

// Starts `exe` with `args` (the program's own path is passed first, as usual) in `working_folder`, in a
// session of its own, inheriting this process's environment. The error is the system's error number.
std::expected<void, int> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_folder);

// A program the launcher starts and then watches (a game client).
struct SpawnRequest {
  std::filesystem::path exe;
  std::vector<std::string> args;  // after the program's own path
  std::filesystem::path working_folder;
  // Changes to the inherited environment, in order: a value sets the variable, nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Starts it in a session of its own, with standard input and output on the null device, default signal
// handling and no other descriptor of this process. Answers its id (this process is its parent) or the
// system's error number.
std::expected<uint32_t, int> spawn_watched(const SpawnRequest& r);

// As spawn_watched, but the program runs under `waiter` (the launcher's vl-vigia), which stays its parent and
// writes its whole exit code to `code_file`. `client` names the client's program when the program is only its
// starter (a Windows client's, run by Wine); empty when the program is the client. Answers the waiter's id
// once the program itself started, or the system's error number of the waiter's start or of the program's.
std::expected<uint32_t, int> spawn_waited(const SpawnRequest& r, const std::filesystem::path& waiter,
                                          const std::filesystem::path& code_file, const std::string& client = {});

// Makes a file runnable by whoever may read it (installed files carry no modes). The error is the system's
// error number; a link is not followed.
std::expected<void, int> make_runnable(const std::filesystem::path& p);

}  // namespace vl::platform
