/*
 * Builds the offline status of the game folder from state.json's record and the file system, and
 * writes any CheckResult as the page's JSON through field records whose tuples fix the key order.
 * folder_not_empty looks only at the folder's top level and skips names the launcher or its
 * installers leave there, so a fresh folder holding just the launcher counts as empty.
 */
#include "update/check_result.hpp"

#include <system_error>

#include "app/errors_json.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/self_update.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

template <>
struct vl::json::Record<vl::TweakView> {
  static constexpr std::string_view name = "TweakView";
  static constexpr auto fields = std::make_tuple(req("id", &TweakView::id), req("nome", &TweakView::nome),
                                                 req("desc", &TweakView::desc), req("bytes", &TweakView::bytes));
};

// The page's form: every field but `fetch_failure`, which stays in memory.
template <>
struct vl::json::Record<vl::CheckResult> {
  static constexpr std::string_view name = "CheckResult";
  // The order of this tuple is the order of keys in the written JSON.
  static constexpr auto fields = std::make_tuple(
      req("state", &CheckResult::state), req("localVersion", &CheckResult::localVersion),
      req("remoteVersion", &CheckResult::remoteVersion), req("files", &CheckResult::files),
      req("downloadBytes", &CheckResult::downloadBytes), req("writeBytes", &CheckResult::writeBytes),
      req("clientBytes", &CheckResult::clientBytes), req("installed", &CheckResult::installed),
      req("freeBytes", &CheckResult::freeBytes), req("folderNotEmpty", &CheckResult::folderNotEmpty),
      req("root", &CheckResult::root), req("error", &CheckResult::error), req("tweaks", &CheckResult::tweaks));
};

namespace vl {

namespace fs = std::filesystem;

namespace {

// Names the launcher leaves beside itself or that installers and shortcuts put there.
bool ignored_entry(const std::string& name, const std::optional<std::string>& launcher_name) {
  // The launcher's own name must match exactly; the other names match case-insensitively, so
  // "Unins000.exe" is skipped.
  if (launcher_name && name == *launcher_name) return true;
  const std::string lower = ascii_lower(name);
  return lower == "user" || lower.ends_with(".old") || lower.ends_with(".new") || lower.starts_with("unins") ||
         lower == "velmora.lnk";
}

}  // namespace

bool folder_not_empty(const fs::path& root, const std::optional<std::string>& launcher_name) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A missing or unreadable folder counts as empty, as does an error partway through the listing.
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // Stops at the first kept entry and never descends into folders.
    if (!ignored_entry(it->path().filename().native(), launcher_name)) return true;
  }
  return false;
}

CheckResult status_offline(AppState& s, const LocalState& local) {
  CheckResult r;
  r.localVersion = local.version;
  // The flag alone is not enough: the player may have deleted the game since.
  r.installed = local.installed && is_installed(s);
  // free_space climbs to the nearest existing ancestor, so a game folder not yet created still
  // reports its volume's room.
  r.freeBytes = free_space(s.root);
  std::optional<std::string> name;
  // When the running executable is unknown, only the fixed leftover names are skipped.
  if (auto exe = running_executable()) name = exe->filename().native();
  r.folderNotEmpty = folder_not_empty(s.root, name);
  r.root = lossy_utf8(s.root.native());
  return r;
}

// Only the state changes; every other field keeps its default.
CheckResult restarting_status() {
  CheckResult r;
  r.state = "restarting";
  return r;
}

std::string write_status(const CheckResult& r) { return json::to_text(r); }

}  // namespace vl
