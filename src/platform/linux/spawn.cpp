#include "platform/spawn.hpp"

#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vl::platform {

std::expected<void, int> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_folder) {
  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(exe.native());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  if (int rc = posix_spawn_file_actions_init(&fa); rc != 0) return std::unexpected(rc);
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return std::unexpected(rc);
  }
  int rc = posix_spawn_file_actions_addchdir_np(&fa, working_folder.c_str());
  // Its own session, so the new program outlives this one's terminal and process group.
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(rc);
  return {};
}

}  // namespace vl::platform
