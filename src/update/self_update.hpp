// Replacing the running launcher with the one the manifest names: download and verify it beside the
// executable as "{name}.new", swap it in (the old one kept as "{name}.old" until the next start), start it
// with "--wait-pid={this process}" and ask this application to end.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "update/manifest.hpp"

namespace vl {

// The running launcher's executable: the override when one is set, else what the system reports.
std::optional<std::filesystem::path> running_executable();
// Tools and tests that stand in for the launcher name the executable to treat as the running one.
void set_running_executable(std::optional<std::filesystem::path> exe);

enum class SelfUpdateOutcome { Continue, Restarting };

// Does nothing (Continue) when the manifest names no launcher, VL_NO_SELF_UPDATE is set (to anything, an
// empty text included) or the running executable already has the named digest. Failures before the first
// rename leave the installed launcher untouched; a failed second rename moves the old one back.
Task<Result<SelfUpdateOutcome>> self_update(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                                            const Manifest& manifest);

}  // namespace vl
