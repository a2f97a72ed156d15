// The answer of check and update: what state the game folder is in, what must be fetched and written, how
// much room the volume has, which packages are offered, and a non-fatal error. Every answer starts from
// the offline status, which describes the folder without the patch server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.hpp"
#include "app/state.hpp"
#include "shared/fetch_failure.hpp"
#include "update/install_state.hpp"
#include "update/packages.hpp"

namespace vl {

struct CheckResult {
  std::string state = "offline";  // "ready", "update", "install", "offline", "soon", "restarting"
  std::optional<std::string> localVersion;
  std::optional<std::string> remoteVersion;
  uint64_t files = 0;
  uint64_t downloadBytes = 0;
  uint64_t writeBytes = 0;
  uint64_t clientBytes = 0;
  bool installed = false;
  std::optional<uint64_t> freeBytes;
  bool folderNotEmpty = false;
  std::string root;
  std::optional<CommandError> error;
  std::vector<TweakView> tweaks;
  std::optional<FetchFailureDetails> fetch_failure;  // in memory only
  bool operator==(const CheckResult&) const = default;
};

// The folder as it stands, without the patch server: state "offline", versions and counts empty except
// the local version, `installed` only when state.json says so and the game executable is there.
CheckResult status_offline(AppState& s, const LocalState& local);

// The answer of a check that is replacing the launcher: everything empty.
CheckResult restarting_status();

// Whether the game folder holds anything besides the launcher itself and the launcher's own leftovers.
// `launcher_name` is the running executable's file name, when known.
bool folder_not_empty(const std::filesystem::path& root, const std::optional<std::string>& launcher_name);

// The compact JSON the page receives, keys in their fixed order; `fetch_failure` is never written.
std::string write_status(const CheckResult& r);

}  // namespace vl
