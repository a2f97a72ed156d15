// The small commands that live beside the dispatcher: info, cancel, open_url, open_folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/clock.hpp"
#include "app/state.hpp"
#include "app/version.hpp"
#include "update/update_state.hpp"

namespace vl {

struct LauncherInfo {
  std::string version{LAUNCHER_VERSION};
  std::string name;
  std::string root;
  std::string siteUrl;
  bool dev = false;
  bool comingSoon = false;
  Links links;
  std::optional<Local> local;
};

LauncherInfo info(const AppState& s);
void cancel(UpdateState& s);
// Accepts only https addresses of 8 to 2047 bytes without blanks or control characters. A fallback handler is
// waited for on `clock`.
Result<void> open_url(std::string_view url, Clock& clock);
Result<void> open_folder(const std::filesystem::path& root, Clock& clock);

}  // namespace vl

namespace vl::json {
template <>
struct Record<LauncherInfo> {
  static constexpr std::string_view name = "LauncherInfo";
  static constexpr auto fields =
      std::make_tuple(req("version", &LauncherInfo::version), req("name", &LauncherInfo::name),
                      req("root", &LauncherInfo::root), req("siteUrl", &LauncherInfo::siteUrl),
                      req("dev", &LauncherInfo::dev), req("comingSoon", &LauncherInfo::comingSoon),
                      req("links", &LauncherInfo::links), req("local", &LauncherInfo::local));
};
}  // namespace vl::json
