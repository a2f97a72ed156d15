// The user's base folders by the XDG rules. The environment is read on every call: GLib's look-ups keep
// the first answer for the life of the process, and the launcher's tests point these variables at folders
// of their own from one test to the next within a process.
#pragma once

#include <filesystem>
#include <optional>

namespace vl::platform {

enum class UserFolder {
  data,   // $XDG_DATA_HOME, else ~/.local/share
  cache,  // $XDG_CACHE_HOME, else ~/.cache
};

// Where the home folder comes from when $HOME is not an absolute path.
enum class HomeFallback {
  none,     // nowhere: no folder
  account,  // the account's entry in the user database
};

// The variable's value when it is an absolute path (the rules ignore a relative one), else the folder under
// the home folder: $HOME when it is absolute, else as `fallback` says. Nothing when there is no home.
std::optional<std::filesystem::path> user_folder(UserFolder which, HomeFallback fallback = HomeFallback::none);

}  // namespace vl::platform
