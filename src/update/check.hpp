// The check: proves the patch server's manifest, replaces the launcher when the manifest names another
// one, chooses the tagged files and packages, compares the game folder with the manifest and leaves the
// work for update. Also the busy flag shared by check and update, and the effective game configuration.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/config.hpp"
#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "shared/game_config.hpp"
#include "update/check_result.hpp"
#include "update/manifest_fetch.hpp"
#include "update/update_state.hpp"

namespace vl {

// Holds the busy flag of check and update; releases it when destroyed, also when the task that owns it is
// abandoned while it waits. Move-only.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(&busy) {}
  BusyGuard(BusyGuard&& o) noexcept : busy_(std::exchange(o.busy_, nullptr)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard() {
    if (busy_) busy_->store(false);
  }

 private:
  std::atomic<bool>* busy_;
};

// Takes the busy flag and clears the cancel flag, or "busy" when a check or update already holds it.
Result<BusyGuard> begin_busy(UpdateCtl& ctl, UpdateState& st);

// The effective game executable is an existing file (not a folder) under the game folder.
bool is_installed(AppState& s);

// The local-test answer: "ready" when the game executable exists, else "not-installed" with its path.
Result<CheckResult> local_check(AppState& s);

struct CheckOptions {
  ManifestFetchTiming fetch_timing;  // tests shorten the limits of an attempt
  // Called once the game folder has been looked at ahead of the manifest, before anything so seen is used:
  // tests change the folder here, as a player may while the manifest is on its way.
  std::function<void()> looked_ahead;
};

// The check flow under the busy flag (not for local-test mode).
Task<Result<CheckResult>> run_check(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, bool full,
                                    CheckOptions options = {});

// The failure step the reports run after every check flow (not in local-test mode), before the check
// answers: it gets the outcome and decides for itself whether to report a failed manifest fetch (a result
// carrying both `error` and `fetch_failure`) or to resend a pending report (a result without `error`). It
// must not block; its sending runs as a task of its own. The command layer hands it in; an empty one
// reports nothing.
using CheckFailureStep = std::function<void(const std::shared_ptr<AppState>&, const Result<CheckResult>&)>;

// The whole command: the local-test answer, or run_check followed by the failure step.
Task<Result<CheckResult>> check_command(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, bool full,
                                        CheckFailureStep failure_step);

}  // namespace vl
