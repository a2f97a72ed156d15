#include "shell/context.hpp"

#include <array>
#include <utility>

#include "app/version.hpp"

namespace vl::shell {

std::optional<WindowOp> allowed_window_op(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, WindowOp>, 7> ops{{
      {"show", WindowOp::Show},
      {"setFocus", WindowOp::SetFocus},
      {"setSize", WindowOp::SetSize},
      {"center", WindowOp::Center},
      {"minimize", WindowOp::Minimize},
      {"close", WindowOp::Close},
      {"startDragging", WindowOp::StartDragging},
  }};
  for (const auto& [n, op] : ops)
    if (n == name) return op;
  return std::nullopt;
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "'self'";
  for (auto h : script_hashes) {
    script_src += ' ';
    script_src += h;
  }
  // connect-src names only the IPC endpoints. This shell's bridge travels over WebKit's message handlers,
  // which no policy governs, and the content rule of the web view blocks every address outside the page,
  // so the page has nothing it can fetch.
  return "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; script-src " +
         script_src + "; connect-src ipc: http://ipc.localhost";
}

AppContext build_context() {
  AppContext c;
  c.identifier = "com.velmora.launcher";
  c.product_name = "Velmora";
  c.version = LAUNCHER_VERSION;
  c.description = "Launcher do Velmora Online";
  c.package_name = "velmora-launcher";
  c.assets = &page_assets();
  c.icons = &icon_assets();
  c.page_policy = content_security_policy(c.assets->script_hashes);
  c.policy = content_security_policy({});
  return c;
}

}  // namespace vl::shell
