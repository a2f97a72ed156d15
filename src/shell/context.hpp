// The application context: identity, the page's content-security policy, the window operations the page
// may call and the embedded files. Built once before the event loop and never changed afterwards.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded.hpp"

namespace vl::shell {

// The window operations the page may ask for on its own window; every other name is refused.
enum class WindowOp { Show, SetFocus, SetSize, Center, Minimize, Close, StartDragging };
std::optional<WindowOp> allowed_window_op(std::string_view name);

struct AppContext {
  std::string_view identifier;  // key of the single-instance lock and of the local-test data folder
  std::string_view product_name;
  std::string_view version;
  std::string_view description;
  std::string_view package_name;
  const EmbeddedTable* assets = nullptr;
  const EmbeddedTable* icons = nullptr;
  std::string page_policy;  // for "/index.html", with the page's script digests
  std::string policy;       // for every other document
};

// The policy text; `script_hashes` are added to script-src as they are ('sha256-…').
std::string content_security_policy(std::span<const std::string_view> script_hashes);

AppContext build_context();

}  // namespace vl::shell
