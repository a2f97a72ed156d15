// The page's address space: app://app/<path>, served from the embedded files alone. A path that is not
// in the table is answered 404 here and never reaches the network.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/context.hpp"

namespace vl::shell {

inline constexpr std::string_view kPageUri = "app://app/index.html";

// The table path an app:// request names: the percent-decoded path, "/" meaning the page. Empty when the
// address is not app://app/… or does not decode.
std::string asset_path_of(std::string_view uri);

// Registers the scheme on `web` (as secure) for the context's assets and policies. `ctx` must outlive it.
void register_asset_scheme(WebKitWebContext* web, const AppContext& ctx);

}  // namespace vl::shell
