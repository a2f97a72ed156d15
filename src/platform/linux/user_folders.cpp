/*
 * Finds the user's data or cache folder: an absolute XDG variable wins, else a folder under HOME,
 * else, when the caller allows it, one under the account's home from the password database;
 * nothing when no absolute home turns up.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vl::platform {

namespace {

// Unset, empty or relative values all count as absent.
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

std::optional<std::filesystem::path> account_home() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A larger entry makes getpwuid_r fail with ERANGE, and the answer is then nothing.
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_folder(UserFolder which, HomeFallback fallback) {
  const bool data = which == UserFolder::data;
  if (const char* v = absolute_env(data ? "XDG_DATA_HOME" : "XDG_CACHE_HOME")) return std::filesystem::path(v);
  std::optional<std::filesystem::path> home;
  if (const char* h = absolute_env("HOME"))
    home = std::filesystem::path(h);
  else if (fallback == HomeFallback::account)
    home = account_home();
  if (!home) return std::nullopt;
  // HOME=/home/u gives /home/u/.local/share for data and /home/u/.cache otherwise.
  return data ? *home / ".local" / "share" : *home / ".cache";
}

}  // namespace vl::platform
